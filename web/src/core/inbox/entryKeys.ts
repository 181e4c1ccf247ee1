import type { InboxEntry } from "./inboxTypes";

/** Pins and folders key: all conversations with one person share "person:" + peer. */
export function entryKey(entry: Pick<InboxEntry, "id" | "bot" | "peer">): string {
  if (entry.peer) return `person:${entry.peer}`;
  return (entry.bot ? "bot:" : "chat:") + entry.id;
}

/** The shell's selected conversation. */
export function selectionKey(entry: Pick<InboxEntry, "id" | "bot">): string {
  return (entry.bot ? "bot:" : "chat:") + entry.id;
}

/** The service writes conversation keys as "room:"; "person:" and "bot:" are the same on both sides. */
export function toServiceKey(key: string): string {
  return key.startsWith("chat:") ? `room:${key.slice(5)}` : key;
}

export function fromServiceKey(key: string): string {
  return key.startsWith("room:") ? `chat:${key.slice(5)}` : key;
}
