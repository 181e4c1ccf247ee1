import { onlineManager, type QueryClient } from "@tanstack/react-query";
import { useEffect, useSyncExternalStore } from "react";
import { queryKeys, ServiceApi } from "../api";
import type { InboxRecord, PinsRecord } from "./inboxTypes";
import { PinsStore, type PinsState } from "./pinsStore";

// One pins store per signed-in user, shared by the list, its dialogs and the shell's selection.
const stores = new Map<string, PinsStore>();
const connections = new WeakMap<QueryClient, Map<string, { count: number; stop: () => void }>>();

export function pinsStoreFor(userId: string): PinsStore {
  let store = stores.get(userId);
  if (!store) {
    store = new PinsStore({ userId, update: (change) => ServiceApi.updatePins<PinsRecord>(userId, change), online: whenOnline });
    stores.set(userId, store);
  }
  return store;
}

/** Nothing while the platform reports a network; else a promise that resolves when it next does. */
export function whenOnline(): Promise<void> | undefined {
  if (onlineManager.isOnline()) return undefined;
  return new Promise((resolve) => {
    const stop = onlineManager.subscribe((online) => {
      if (!online) return;
      stop();
      resolve();
    });
  });
}

/** Feeds every successful inbox fetch of this cache to the user's pins store, once per cache. */
function connect(client: QueryClient, userId: string, store: PinsStore): () => void {
  const users = connections.get(client) ?? new Map<string, { count: number; stop: () => void }>();
  connections.set(client, users);
  const existing = users.get(userId);
  if (existing) {
    existing.count += 1;
  } else {
    const key = queryKeys.inbox(userId);
    const current = client.getQueryData<InboxRecord>(key);
    if (current) store.inboxFetched(current.pins);
    const stop = client.getQueryCache().subscribe((event) => {
      if (event.type !== "updated" || event.action.type !== "success" || event.action.manual) return;
      const q = event.query.queryKey;
      if (q[0] !== key[0] || q[1] !== key[1]) return;
      store.inboxFetched((event.query.state.data as InboxRecord | undefined)?.pins);
    });
    users.set(userId, { count: 1, stop });
  }
  return () => {
    const entry = users.get(userId);
    if (!entry) return;
    entry.count -= 1;
    if (entry.count === 0) {
      entry.stop();
      users.delete(userId);
    }
  };
}

/** The user's pins state; re-renders on every change. */
export function usePins(client: QueryClient, userId: string): { store: PinsStore; state: PinsState } {
  const store = pinsStoreFor(userId);
  useEffect(() => connect(client, userId, store), [client, userId, store]);
  const state = useSyncExternalStore(store.subscribe, () => store.snapshot, () => store.snapshot);
  return { store, state };
}
