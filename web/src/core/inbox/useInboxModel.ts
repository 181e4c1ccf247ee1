import { useQueryClient } from "@tanstack/react-query";
import { useMemo } from "react";
import { buildInboxModel, type InboxModel } from "./inboxModel";
import type { InboxRecord, WorkspaceRef } from "./inboxTypes";
import { usePins } from "./pinsRegistry";
import type { PinsState } from "./pinsStore";
import type { PinsStore } from "./pinsStore";

export function asInboxRecord(inbox: unknown): InboxRecord {
  const r = (inbox ?? {}) as Partial<InboxRecord>;
  return {
    personal: r.personal ?? { id: "" },
    agents: Array.isArray(r.agents) ? r.agents : [],
    conversations: Array.isArray(r.conversations) ? r.conversations : [],
    contacts: Array.isArray(r.contacts) ? r.contacts : [],
    blocked_ids: Array.isArray(r.blocked_ids) ? r.blocked_ids : [],
    pins: r.pins ?? null,
  };
}

/** The inbox model for the latest inbox record and the user's pins. */
export function useInboxModel(
  inbox: unknown,
  userId: string,
  workspaces: readonly WorkspaceRef[],
): { model: InboxModel; record: InboxRecord; pins: PinsState; store: PinsStore } {
  const client = useQueryClient();
  const { store, state } = usePins(client, userId);
  const record = useMemo(() => asInboxRecord(inbox), [inbox]);
  const model = useMemo(
    () => buildInboxModel({ inbox: record, userId, workspaces, primary: state.pin, folders: state.folders }),
    [record, userId, workspaces, state.pin, state.folders],
  );
  return { model, record, pins: state, store };
}
