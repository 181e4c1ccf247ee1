import { useInfiniteQuery, useQuery, useQueryClient, type InfiniteData } from "@tanstack/react-query";
import { useMemo } from "react";
import { queryKeys, refresh, ServiceApi, type ActiveTurn, type ChatMessage, type MessagePage } from "../api";
import type { InboxEntry } from "../inbox/inboxTypes";

export type ThreadPages = InfiniteData<MessagePage, string | null>;

export interface ThreadIdentity {
  entry: Pick<InboxEntry, "id" | "bot" | "shared">;
  userId: string;
  scope: string;
}

/** Pages of messages, newest page first in the cache; shown oldest first. */
export function useThreadMessages({ entry, userId, scope }: ThreadIdentity) {
  const query = useInfiniteQuery({
    queryKey: queryKeys.thread(scope),
    queryFn: ({ pageParam }) => ServiceApi.messages(entry, userId, pageParam ?? undefined),
    initialPageParam: null as string | null,
    getNextPageParam: (last: MessagePage) => last.nextCursor ?? undefined,
    refetchInterval: refresh.thread(entry.bot),
    // Every loaded page is refetched on each tick, so the ticks stop while the page is hidden.
    // Unchanged pages and messages keep their objects (the cache's structural sharing), so
    // their rows are not drawn again.
    refetchIntervalInBackground: false,
  });
  const pages = query.data?.pages;
  const messages = useMemo<ChatMessage[]>(() => {
    if (!pages) return [];
    const out: ChatMessage[] = [];
    for (let i = pages.length - 1; i >= 0; i--) out.push(...(pages[i]?.messages ?? []));
    return out;
  }, [pages]);
  const typing = pages?.[0]?.typing ?? [];
  return { query, messages, typing };
}

/**
 * The bot's running replies (own bots only). When a turn seen in the previous answer is gone, the
 * messages are refetched first so the finished reply is in place before its live row goes.
 */
export function useActivity({ entry, userId, scope }: ThreadIdentity) {
  const client = useQueryClient();
  const enabled = entry.bot && !entry.shared;
  return useQuery<ActiveTurn[]>({
    queryKey: queryKeys.activity(scope),
    enabled,
    queryFn: async () => {
      const previous = client.getQueryData<ActiveTurn[]>(queryKeys.activity(scope)) ?? [];
      const next = await ServiceApi.activity(entry.id);
      const ids = new Set(next.map((t) => t.id));
      if (previous.some((t) => !ids.has(t.id))) {
        await client.refetchQueries({ queryKey: queryKeys.thread(scope), exact: true });
        void client.invalidateQueries({ queryKey: queryKeys.inbox(userId) });
      }
      return next;
    },
    refetchInterval: (q) => refresh.activity((q.state.data?.length ?? 0) > 0),
  });
}
