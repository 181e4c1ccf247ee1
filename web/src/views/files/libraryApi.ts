// The file library's calls and cache keys. Projects reuse these to read and write file versions.
import type { QueryClient, QueryKey } from "@tanstack/react-query";
import { fetchWorkspaceFile, listWorkspace, queryKeys, uploadWorkspaceFile } from "../../core/api";

/** One version of one path. */
export interface WorkspaceFile {
  id: string;
  path: string;
  version: number;
  kind: "text" | "image" | "artifact";
  bytes: number;
}

/** Most records read from one answer; the service's lists are far smaller. */
export const MAX_LISTED = 10_000;

export const libraryKeys = {
  files: (team: string): QueryKey => [...queryKeys.work(team), "files"],
  versions: (team: string, path: string): QueryKey => [...queryKeys.work(team), "files", "versions", path],
  bytes: (team: string, versionId: string): QueryKey => [...queryKeys.work(team), "files", "bytes", versionId],
};

const KINDS = new Set(["text", "image", "artifact"]);

function toWorkspaceFile(value: unknown): WorkspaceFile | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.id !== "string" || typeof v.path !== "string" || typeof v.kind !== "string" || !KINDS.has(v.kind)) return null;
  if (typeof v.version !== "number" || !Number.isInteger(v.version) || v.version < 1) return null;
  const bytes = typeof v.bytes === "number" && Number.isFinite(v.bytes) && v.bytes >= 0 ? Math.floor(v.bytes) : 0;
  return { id: v.id, path: v.path, version: v.version, kind: v.kind as WorkspaceFile["kind"], bytes };
}

/** The file records of an answer, skipping malformed ones, at most `MAX_LISTED`. */
export function toWorkspaceFiles(data: unknown): WorkspaceFile[] {
  if (!Array.isArray(data)) throw new Error("Unexpected response from Kestrelvane.");
  const out: WorkspaceFile[] = [];
  for (const item of data.slice(0, MAX_LISTED)) {
    const file = toWorkspaceFile(item);
    if (file) out.push(file);
  }
  return out;
}

/** The newest version of each path of the team. */
export async function loadFiles(team: string): Promise<WorkspaceFile[]> {
  return toWorkspaceFiles(await listWorkspace(team));
}

/** Every version of one path, newest first. */
export async function loadVersions(team: string, path: string): Promise<WorkspaceFile[]> {
  return toWorkspaceFiles(await listWorkspace(team, path));
}

/** One version's bytes. */
export function loadVersionBytes(team: string, versionId: string): Promise<Blob> {
  return fetchWorkspaceFile(team, versionId);
}

/** Saves a new version of `path` on `base` (0 for a new path). A stale base is an ApiError 409. */
export async function saveVersion(team: string, path: string, base: number, kind: WorkspaceFile["kind"], file: Blob): Promise<void> {
  await uploadWorkspaceFile(team, path, base, kind, file);
}

/** Refreshes the list, every history and every version's bytes of the team. */
export function refreshLibrary(cache: QueryClient, team: string): Promise<void> {
  return cache.invalidateQueries({ queryKey: libraryKeys.files(team) });
}
