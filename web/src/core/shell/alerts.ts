// New-message alerts: the per-user setting and the comparison that decides whether to notify.

export const ALERTS_EVENT = "kestrelvane-alerts";
export const alertsKey = (userId: string): string => `kestrelvane.alerts.${userId}`;

export function alertsEnabled(userId: string): boolean {
  try {
    if (globalThis.localStorage?.getItem(alertsKey(userId)) !== "yes") return false;
  } catch {
    return false;
  }
  return typeof Notification !== "undefined" && Notification.permission === "granted";
}

export interface AlertConversation {
  id: string;
  unread_count?: number | null;
  last_message?: { id?: string | null; sender_id?: string | null } | null;
}

/** True when some conversation has an unread last message from someone else that is new since `before`. */
export function hasNewMessages(
  before: readonly AlertConversation[] | undefined,
  after: readonly AlertConversation[],
  userId: string,
): boolean {
  const previous = new Map((before ?? []).map((c) => [c.id, c.last_message?.id ?? undefined]));
  return after.some((c) => {
    const last = c.last_message;
    if (!((c.unread_count ?? 0) > 0) || !last?.id || last.sender_id === userId) return false;
    return !previous.has(c.id) || previous.get(c.id) !== last.id;
  });
}

export function notifyNewMessages(): void {
  try {
    new Notification("Kestrelvane", { body: "You have new messages.", tag: "kestrelvane" });
  } catch {
    // Notifying is best effort.
  }
}
