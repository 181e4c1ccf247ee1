// The rules of the projects screens, apart from React: records as the screens read them, thread
// plans, thread filters and start batches, which library files a bot may edit, and the bot lists.
import type { InboxAgent, InboxRecord } from "../../../core/inbox";

export interface ProjectRoom {
  id: string;
  title: string;
  leadName: string;
  total: number;
  completed: number;
  recoverable: boolean;
  task?: string;
}

export interface Project {
  id: string;
  title?: string;
  brief: string;
  lead: string;
  leadName: string;
  leadVersion: number;
  presence: string;
  canManage: boolean;
  canLead: boolean;
  shared: boolean;
  owner: string;
}

export interface ProjectThread {
  id: string;
  title: string;
  done: boolean;
  working: boolean;
  preview: string | null;
}

export interface ProjectPost {
  id: string;
  author: string;
  kind: string;
  content: string;
  reply: string | null;
  status: string;
  botName: string | null;
  filePath: string | null;
  file: string | null;
}

export interface ProjectDetail {
  project: Project;
  threads: ProjectThread[];
  people: string[];
  posts: ProjectPost[];
}

export interface FileVersion {
  id: string;
  path: string;
  version: number;
  kind: "text" | "image" | "artifact";
  bytes: number;
}

export type ThreadFilter = "all" | "open" | "working" | "completed";

export const THREAD_FILTERS: ReadonlyArray<{ id: ThreadFilter; label: string }> = [
  { id: "all", label: "All threads" },
  { id: "open", label: "Open" },
  { id: "working", label: "Working" },
  { id: "completed", label: "Completed" },
];

export const PROJECT_NAME_UNITS = 100;
export const PROJECT_BRIEF_UNITS = 3000;
export const THREAD_TITLE_UNITS = 120;
export const MESSAGE_UNITS = 4000;
export const MAX_ORDINARY_THREADS = 20;
export const START_BATCH = 3;
export const EDITABLE_TEXT_BYTES = 12_000;

/** "thread" or "threads" after a count. */
export const threadWord = (n: number): string => (n === 1 ? "thread" : "threads");

/**
 * A lead's plan: JSON text of a list of non-blank texts of at most 120 units each (counted before
 * trimming). The trimmed texts without repeats, first seen first, at most six; null for anything else.
 */
export function parsePlan(reply: string | null | undefined): string[] | null {
  if (typeof reply !== "string") return null;
  let value: unknown;
  try {
    value = JSON.parse(reply);
  } catch {
    return null;
  }
  if (!Array.isArray(value) || value.length === 0) return null;
  const out: string[] = [];
  for (const item of value) {
    if (typeof item !== "string" || item.length > THREAD_TITLE_UNITS || item.trim() === "") return null;
    const title = item.trim();
    if (!out.includes(title)) out.push(title);
  }
  return out.slice(0, 6);
}

/** Whether a thread with this title exists, compared without regard to case. */
export function hasThreadTitled(threads: readonly ProjectThread[], title: string): boolean {
  const wanted = title.toLowerCase();
  return threads.some((t) => t.title.toLowerCase() === wanted);
}

export function isProjectChat(thread: ProjectThread, projectId: string): boolean {
  return thread.id === projectId;
}

export function filterThreads(threads: readonly ProjectThread[], filter: ThreadFilter): ProjectThread[] {
  return threads.filter((t) => {
    if (filter === "open") return !t.done;
    if (filter === "working") return !t.done && t.working;
    if (filter === "completed") return t.done;
    return true;
  });
}

/** The first three filtered threads that are neither done nor working and have no preview. */
export function startableThreads(filtered: readonly ProjectThread[]): ProjectThread[] {
  return filtered.filter((t) => !t.done && !t.working && t.preview === null).slice(0, START_BATCH);
}

/** Library files a bot may be asked to edit: text up to 12,000 bytes, or .jpg/.jpeg/.png pictures. */
export function editableFiles(files: readonly FileVersion[]): FileVersion[] {
  return files.filter((f) => (f.kind === "text" && f.bytes <= EDITABLE_TEXT_BYTES) || (f.kind === "image" && /\.(jpe?g|png)$/i.test(f.path)));
}

export type ImageOperation = "rotateLeft" | "rotateRight" | "flipHorizontal" | "grayscale";

export const OPERATION_LABELS: Record<ImageOperation, string> = {
  rotateLeft: "Rotate left",
  rotateRight: "Rotate right",
  flipHorizontal: "Flip horizontally",
  grayscale: "Convert to grayscale",
};

/** The operation named by the JSON object from the reply's first "{" to its last "}"; else null. */
export function imageOperation(reply: string): ImageOperation | null {
  const start = reply.indexOf("{");
  const end = reply.lastIndexOf("}");
  if (start < 0 || end < start) return null;
  try {
    const value: unknown = JSON.parse(reply.slice(start, end + 1));
    if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
    const op = (value as { operation?: unknown }).operation;
    return typeof op === "string" && Object.hasOwn(OPERATION_LABELS, op) ? (op as ImageOperation) : null;
  } catch {
    return null;
  }
}

/** A bot's option label: its name, and " · Personal" for a bot of another team. */
export function botLabel(bot: InboxAgent, teamId: string): string {
  return bot.team_id === teamId ? bot.name : `${bot.name} · Personal`;
}

/** Builders: the user's bots whose team is this team. */
export function reviewBuilders(bots: readonly InboxAgent[], teamId: string): InboxAgent[] {
  return bots.filter((b) => b.team_id === teamId);
}

/** Reviewers: this team's inbox agents other than the builder, active, shared to collaborate or among the builders. */
export function reviewReviewers(inbox: unknown, teamId: string, builders: readonly InboxAgent[], builderId: string): InboxAgent[] {
  const agents = inboxAgents(inbox);
  const own = new Set(builders.map((b) => b.id));
  return agents.filter(
    (a) =>
      a.team_id === teamId &&
      a.id !== builderId &&
      a.status !== "paused" &&
      a.status !== "disabled" &&
      (a.shared_access === "collaborate" || own.has(a.id)),
  );
}

export function inboxAgents(inbox: unknown): InboxAgent[] {
  const record = (inbox ?? {}) as Partial<InboxRecord>;
  return Array.isArray(record.agents) ? record.agents.filter((a) => a && typeof a.id === "string") : [];
}

/** A pair's status as shown: underscores turned into spaces. */
export const statusText = (status: string): string => status.replaceAll("_", " ");

export interface ReviewPair {
  id: string;
  thread_id: string;
  thread_title: string;
  objective: string;
  status: string;
  builder_id: string;
  reviewer_id: string;
  is_builder: boolean;
  is_reviewer: boolean;
  draft?: string | null;
  review?: string | null;
}

export const PAIR_STOPPABLE: ReadonlySet<string> = new Set(["building", "draft", "pending", "reviewing", "review_failed", "build_failed"]);
export const pairActive = (pairs: readonly ReviewPair[]): boolean => pairs.some((p) => p.status === "building" || p.status === "reviewing");
