// Calls of the projects screens: the list, a project or thread, project actions, review pairs and
// their actions, and the library files a bot may edit. No project or review action carries a
// request id.
import { apiRequest, formQuery, ServiceApi, teamPath } from "../../../core/api";
import { libraryKeys } from "../../files";
import { workKey } from "../workKeys";
import type { ProjectDetail, ProjectRoom, ProjectThread, ReviewPair } from "./projectRules";

type Json = Record<string, unknown>;
const record = (v: unknown): Json => (v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Json) : {});
const list = <T,>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

export const projectKeys = {
  projects: (team: string) => workKey(team, "projects"),
  project: (team: string, room: string) => workKey(team, "project", room),
  thread: (team: string, room: string, thread: string) => workKey(team, "thread", room, thread),
  files: libraryKeys.files,
  versions: libraryKeys.versions,
  original: (team: string, file: string, what: string) => workKey(team, "original", file, what),
  reviews: (team: string, scope: string) => workKey(team, "reviews", scope),
  pair: (team: string, scope: string, pair: string) => workKey(team, "reviews", scope, pair),
};

/** The lists a project or thread screen's runner refreshes. */
export const PROJECT_LISTS = ["projects", "project", "thread"] as const;

export async function loadProjects(team: string): Promise<ProjectRoom[]> {
  return list<ProjectRoom>(record(await ServiceApi.projects(team)).rooms).filter((r) => r && typeof r.id === "string");
}

export async function loadProject(team: string, room: string, thread?: string): Promise<ProjectDetail> {
  const d = record(await ServiceApi.project(team, room, thread));
  return {
    project: record(d.project) as unknown as ProjectDetail["project"],
    threads: list(d.threads),
    people: list<string>(d.people).filter((p) => typeof p === "string"),
    posts: list(d.posts),
  };
}

export async function projectAction(team: string, body: Json): Promise<unknown> {
  const answer = await apiRequest<{ data?: unknown }>(`${teamPath(team)}/projects`, body, undefined, "POST");
  return answer?.data;
}

/** Starts every thread at once; the first failure is reported once all have settled, the others stay started. */
export async function startThreads(team: string, detail: ProjectDetail, threads: readonly ProjectThread[]): Promise<void> {
  const version = String(detail.project.leadVersion);
  const results = await Promise.allSettled(threads.map((t) => projectAction(team, { action: "start", room: detail.project.id, thread: t.id, version })));
  const failed = results.find((r): r is PromiseRejectedResult => r.status === "rejected");
  if (failed) throw failed.reason;
}

/** Pairs of one thread, or of all threads with `thread` absent; `detail` is "summary" or a pair id. */
export async function loadPairs(team: string, detail: string, thread?: string): Promise<ReviewPair[]> {
  const query = formQuery(thread === undefined ? [["detail", detail]] : [["detail", detail], ["thread_id", thread]]);
  const answer = await apiRequest<{ data?: unknown }>(`${teamPath(team)}/agent-pairs${query}`);
  return list<ReviewPair>(answer?.data).filter(
    (p) => p && typeof p.id === "string" && (thread === undefined || p.thread_id === thread) && (detail === "summary" || p.id === detail),
  );
}

export async function pairAction(team: string, body: Json): Promise<void> {
  await apiRequest(`${teamPath(team)}/agent-pairs`, body, undefined, "POST");
}

export { loadFiles, loadVersionBytes, loadVersions, saveVersion } from "../../files";
