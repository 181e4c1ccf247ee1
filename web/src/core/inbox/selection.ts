import { ownActiveBots } from "../bots/ownActiveBots";
import type { EntryLike } from "../shell/slots";
import { entryKey, selectionKey } from "./entryKeys";
import { buildInboxModel, findGroup } from "./inboxModel";
import type { WorkspaceRef } from "./inboxTypes";
import { pinsStoreFor } from "./pinsRegistry";
import { asInboxRecord } from "./useInboxModel";

function modelFor(inbox: unknown, userId: string, workspaces: readonly WorkspaceRef[]) {
  const pins = pinsStoreFor(userId).snapshot;
  return {
    pins,
    model: buildInboxModel({ inbox: asInboxRecord(inbox), userId, workspaces, primary: pins.pin, folders: pins.folders }),
  };
}

/** The entry a selection key names; never one that sits in a folder. */
export function resolveSelection(inbox: unknown, userId: string, key: string, workspaces: readonly WorkspaceRef[]) {
  const { model, pins } = modelFor(inbox, userId, workspaces);
  const entry = model.entries.find((e) => selectionKey(e) === key);
  if (!entry || pins.folders.has(entryKey(entry))) return undefined;
  const persona = entry.bot && ownActiveBots(inbox, userId).some((b) => b.id === entry.id);
  const group = findGroup(model, key) ?? [entry];
  const history = Boolean(entry.peer) && group.some((e) => !e.direct);
  return { entry: entry as unknown as EntryLike, persona, history };
}

/** True when the key names an entry whose row sits in a folder (archived or deleted). */
export function inFolder(inbox: unknown, userId: string, key: string, workspaces: readonly WorkspaceRef[]): boolean {
  const { model, pins } = modelFor(inbox, userId, workspaces);
  const entry = model.entries.find((e) => selectionKey(e) === key);
  return entry !== undefined && pins.folders.has(entryKey(entry));
}

/** My Bot's selection key, for the first selection on wide windows. */
export function defaultSelection(inbox: unknown, userId: string, workspaces: readonly WorkspaceRef[]): string | null {
  const { model } = modelFor(inbox, userId, workspaces);
  return model.pinned ? selectionKey(model.pinned) : null;
}
