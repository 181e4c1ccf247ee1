// Rules of the message widgets, apart from their drawing.

/** 1 to 128 ASCII letters, digits, "_" or "-". */
export function isSafeId(value: unknown): value is string {
  return typeof value === "string" && /^[A-Za-z0-9_-]{1,128}$/.test(value);
}

export function clampProgress(value: unknown): number {
  const n = typeof value === "number" && Number.isFinite(value) ? value : 0;
  return Math.min(100, Math.max(0, n));
}

/** The change a progress button sends. */
export function progressChange(current: unknown, step: "quarter" | "done"): { progress: number; status: string } {
  const progress = step === "done" ? 100 : Math.min(100, clampProgress(current) + 25);
  return { progress, status: progress === 100 ? "done" : "running" };
}

export const spaced = (text: unknown): string => (typeof text === "string" ? text.replace(/_/g, " ") : "");

export type CardKind = "message" | "post" | "task";

/** The kind a context card opens, or null when it shows its text only. */
export function contextTarget(kind: unknown, refId: unknown, canNavigate: boolean): CardKind | null {
  const normal = kind === "conversation" ? "message" : kind;
  if (!canNavigate || !isSafeId(refId)) return null;
  return normal === "message" || normal === "post" || normal === "task" ? normal : null;
}

export function widgetPath(room: string, messageId: string, widgetId: string): string {
  return `/api/conversations/${encodeURIComponent(room)}/messages/${encodeURIComponent(messageId)}/widgets/${encodeURIComponent(widgetId)}`;
}
