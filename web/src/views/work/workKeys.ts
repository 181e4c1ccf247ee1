// Cache keys and refresh intervals of team work. Every key begins with "work" and the team id, so
// one rule reaches all of a team's work.
import type { QueryClient, QueryKey } from "@tanstack/react-query";
import { queryKeys } from "../../core/api";

export type WorkList = "posts" | "postComments" | "members" | "tasks" | "options" | "taskComments" | "taskBots" | (string & {});

export const workKey = (teamId: string, list: WorkList, ...ids: string[]): QueryKey => [...queryKeys.work(teamId), list, ...ids];

export const WORK_REFRESH_MS = 30_000;
export const WAITING_COMMENTS_MS = 3_000;
export const ACTIVE_POLL_MS = 3_500;

/** Whether `key` is one of the team's work lists named in `lists`. */
export function isWorkListKey(key: QueryKey, teamId: string, lists: readonly string[]): boolean {
  return key[0] === "work" && key[1] === teamId && typeof key[2] === "string" && lists.includes(key[2]);
}

/** Marks the lists stale and fetches those on screen again at once. */
export function refreshWorkLists(cache: QueryClient, teamId: string, lists: readonly string[]): Promise<void> {
  return cache.invalidateQueries({ predicate: (q) => isWorkListKey(q.queryKey, teamId, lists) });
}
