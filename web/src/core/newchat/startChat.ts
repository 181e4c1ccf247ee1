import { useQueryClient, type QueryClient } from "@tanstack/react-query";
import { useCallback, useSyncExternalStore } from "react";
import { ApiError, isApiError, queryKeys, ServiceApi } from "../api";
import type { InboxAgent, InboxConversation, InboxRecord } from "../inbox/inboxTypes";
import { pinsStoreFor } from "../inbox/pinsRegistry";

export type StartTarget = string | { code: string } | { workspace: string; name: string };

export interface StartResult {
  key: string;
  peer?: string;
}

export const START_FALLBACK = "Couldn’t start the chat. Check your inbox.";
const UNAVAILABLE = "This private chat is unavailable.";

/**
 * Creates a bot or opens a private chat, and places it first in the cached inbox so it can be
 * opened before the refetch completes.
 */
export async function startChatIn(client: QueryClient, userId: string, target: StartTarget): Promise<StartResult> {
  const key = queryKeys.inbox(userId);
  try {
    const isBot = typeof target === "object" && "workspace" in target;
    const created = isBot
      ? await ServiceApi.createBot<InboxAgent>(target.workspace, target.name)
      : await ServiceApi.startDirect<InboxConversation>(target, userId);
    await client.cancelQueries({ queryKey: key });
    const inbox = client.getQueryData<InboxRecord>(key);
    if (!inbox) throw new ApiError(403, UNAVAILABLE);
    if (isBot) {
      const bot = created as InboxAgent;
      client.setQueryData<InboxRecord>(key, { ...inbox, agents: [bot, ...inbox.agents.filter((a) => a.id !== bot.id)] });
      return { key: `bot:${bot.id}` };
    }
    const chat = created as InboxConversation;
    const blocked = new Set(inbox.blocked_ids ?? []);
    const people = chat.participants ?? [];
    if (people.some((p) => blocked.has(p.user_id))) throw new ApiError(403, UNAVAILABLE);
    client.setQueryData<InboxRecord>(key, {
      ...inbox,
      conversations: [chat, ...inbox.conversations.filter((c) => c.id !== chat.id)],
    });
    const peer = people.find((p) => p.user_id !== userId)?.user_id;
    return peer ? { key: `chat:${chat.id}`, peer } : { key: `chat:${chat.id}` };
  } finally {
    void client.invalidateQueries({ queryKey: key });
  }
}

// The pending flag is shared by every place that can start a chat (finder, code form, new bot
// form, inbox rows, read-only footer), so a second start while one runs is ignored.
let pending = false;
const listeners = new Set<() => void>();
function setPending(value: boolean) {
  pending = value;
  for (const l of listeners) l();
}
const subscribe = (l: () => void) => {
  listeners.add(l);
  return () => listeners.delete(l);
};

export interface StartChatControls {
  userId: string;
  select: (key: string | null) => void;
  setStartError: (text: string) => void;
  setSearch: (text: string) => void;
  setFilter: (filter: string) => void;
  openDialog: (dialog: null) => void;
}

/** `start(target)` with the shared pending flag; errors go to the shell's start-chat error. */
export function useStartChat(controls: StartChatControls): { start: (target: StartTarget) => Promise<void>; pending: boolean } {
  const client = useQueryClient();
  const isPending = useSyncExternalStore(subscribe, () => pending, () => pending);
  const { userId, select, setStartError, setSearch, setFilter, openDialog } = controls;
  const start = useCallback(
    async (target: StartTarget) => {
      if (pending) return;
      setPending(true);
      setStartError("");
      try {
        const result = await startChatIn(client, userId, target);
        const store = pinsStoreFor(userId);
        if (result.peer && store.snapshot.folders.has(`person:${result.peer}`)) {
          store.moveChat("restore", `person:${result.peer}`);
        }
        select(result.key);
        setSearch("");
        setFilter("All");
        openDialog(null);
      } catch (error) {
        setStartError(isApiError(error) ? error.message : START_FALLBACK);
      } finally {
        setPending(false);
      }
    },
    [client, userId, select, setStartError, setSearch, setFilter, openDialog],
  );
  return { start, pending: isPending };
}
