// The file library's rules, apart from React: what an upload is, which files a search shows, how
// versions are labelled, when the opened version is outdated, and what saving needs and says.
import { isApiError } from "../../core/api";
import type { WorkspaceFile } from "./libraryApi";

export type FileKind = "text" | "image" | "artifact";

export const PATH_LIMIT = 240;
export const CONFLICT_TEXT = "A newer version exists. Copy your edits, then open the latest version before saving.";
export const SAVE_FALLBACK = "Please try again.";
export const DISCARD_QUESTION = "Discard unsaved changes?";

const TEXT_SUFFIX = /\.(?:md|txt|json|csv)$/i;

/** The kind of a chosen file: PNG or JPEG by type is "image", .md/.txt/.json/.csv is "text", else "artifact". */
export function uploadKind(file: { name: string; type: string }): FileKind {
  if (file.type === "image/png" || file.type === "image/jpeg") return "image";
  if (TEXT_SUFFIX.test(file.name)) return "text";
  return "artifact";
}

/** The files whose path holds the search text, compared without regard to case. */
export function filterFiles(files: readonly WorkspaceFile[], search: string): WorkspaceFile[] {
  const needle = search.toLowerCase();
  return needle ? files.filter((f) => f.path.toLowerCase().includes(needle)) : [...files];
}

const grouping = new Intl.NumberFormat("en-US");

/** "Version 2 · 1,234 bytes" */
export function versionLabel(file: Pick<WorkspaceFile, "version" | "bytes">): string {
  return `Version ${file.version} · ${grouping.format(file.bytes)} bytes`;
}

/** The last segment of the path: the name a download is offered under. */
export function downloadName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

/** Pictures are PNG when the path ends in ".png" (any case), JPEG otherwise. */
export function pictureType(path: string): "image/png" | "image/jpeg" {
  return /\.png$/i.test(path) ? "image/png" : "image/jpeg";
}

export type HistoryState = { status: "pending" } | { status: "error" } | { status: "success"; versions: readonly WorkspaceFile[] };

/** Outdated when the history failed to load or its newest entry is another version. */
export function isOutdated(openedId: string, history: HistoryState): boolean {
  if (history.status === "error") return true;
  if (history.status === "pending") return false;
  const newest = history.versions[0];
  return newest !== undefined && newest.id !== openedId;
}

/** The versions the picker lists: the history once it arrives, the opened version alone until then. */
export function pickerVersions(opened: WorkspaceFile, history: HistoryState): readonly WorkspaceFile[] {
  return history.status === "success" && history.versions.length > 0 ? history.versions : [opened];
}

/** What the editor holds right now, for the rules below. */
export interface EditorFacts {
  /** The opened version, or null for a new file. */
  opened: WorkspaceFile | null;
  outdated: boolean;
  /** Text typed in the sheet; null until something is typed. */
  typed: string | null;
  chosen: File | null;
  name: string;
  saving: boolean;
}

export const hasChanges = (e: Pick<EditorFacts, "typed" | "chosen">): boolean => e.chosen !== null || e.typed !== null;

/** The upload picker shows while the version is current and nothing was typed. */
export const showsUploadPicker = (e: EditorFacts): boolean => !e.outdated && e.typed === null;

/** The text area shows while no file is chosen, for a new file or a loaded text file. */
export const showsTextArea = (e: EditorFacts, loadedText: boolean): boolean =>
  e.chosen === null && (e.opened === null || (e.opened.kind === "text" && loadedText));

export function canSave(e: EditorFacts): boolean {
  if (e.outdated || e.saving || !hasChanges(e) || e.name.trim() === "") return false;
  return e.chosen !== null || (e.typed ?? "") !== "";
}

/** What a save sends: the chosen file with its kind, or the typed text as a plain-text file. */
export function saveBody(e: Pick<EditorFacts, "typed" | "chosen">): { file: Blob; kind: FileKind } {
  if (e.chosen) return { file: e.chosen, kind: uploadKind(e.chosen) };
  return { file: new Blob([e.typed ?? ""], { type: "text/plain" }), kind: "text" };
}

/** The text shown after a failed save. */
export function saveErrorText(error: unknown): string {
  if (isApiError(error)) return error.status === 409 ? CONFLICT_TEXT : error.message || SAVE_FALLBACK;
  if (error instanceof Error && error.message) return error.message;
  return SAVE_FALLBACK;
}
