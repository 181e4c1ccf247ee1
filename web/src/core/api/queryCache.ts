import { QueryClient } from "@tanstack/react-query";
import { isDesktop } from "./host";

/** Cache keys: lists that begin with the kind of data. */
export const queryKeys = {
  session: () => ["session"] as const,
  inbox: (userId: string) => ["inbox", userId] as const,
  teams: (userId: string) => ["teams", userId] as const,
  thread: (scope: string) => ["thread", scope] as const,
  activity: (scope: string) => ["activity", scope] as const,
  outgoing: (scope: string) => ["outgoing", scope] as const,
  draft: (scope: string) => ["draft", scope] as const,
  profile: (userId: string) => ["profile", userId] as const,
  work: (teamId: string) => ["work", teamId] as const,
};

/** The scope of one thread: the JSON text of [user id, team id, bot flag, thread id]. */
export function threadScope(userId: string, teamId: string, bot: boolean, threadId: string): string {
  return JSON.stringify([userId, teamId, bot, threadId]);
}

/** Refresh intervals in milliseconds. */
export const refresh = {
  inbox: 15_000,
  teams: 30_000,
  thread: (bot: boolean): number => (bot ? 10_000 : 4_000),
  activity: (running: boolean): number => (running ? (isDesktop() ? 480 : 1100) : 8_000),
};

/** The root cache holds only the session cell; its query is retried once. */
export function createRootCache(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { retry: 1, staleTime: Infinity, refetchOnWindowFocus: false },
      mutations: { retry: false, networkMode: "always" },
    },
  });
}

/** One cache per signed-in user: queries and writes are never retried. */
export function createUserCache(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { retry: false, refetchOnWindowFocus: true, refetchOnReconnect: true },
      mutations: { retry: false },
    },
  });
}
