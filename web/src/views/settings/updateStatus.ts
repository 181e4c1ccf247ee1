// The desktop update panel's texts and rules, from the host's `desktop_update` answer.
import { mediumDateTime } from "./timeText";

export type UpdateState =
  | "needsInstall"
  | "unavailable"
  | "idle"
  | "checking"
  | "downloading"
  | "current"
  | "ready"
  | "failed"
  | "unsupported";

export interface UpdateStatus {
  state: UpdateState;
  version: string;
  checkedAt?: number;
  nextVersion?: string;
}

const STATES: readonly string[] = ["needsInstall", "unavailable", "idle", "checking", "downloading", "current", "ready", "failed", "unsupported"];

export const UPDATE_POLL_MS = 10_000;
export const UPDATE_BUSY_POLL_MS = 600;
export const STATUS_FAILED_LINE = "Couldn’t read update status. Try again.";

/** The host's answer, or null when it is not one. */
export function readUpdateStatus(value: unknown): UpdateStatus | null {
  if (value === null || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  if (typeof v.state !== "string" || !STATES.includes(v.state) || typeof v.version !== "string") return null;
  const status: UpdateStatus = { state: v.state as UpdateState, version: v.version };
  if (typeof v.checkedAt === "number" && Number.isFinite(v.checkedAt)) status.checkedAt = v.checkedAt;
  if (typeof v.nextVersion === "string") status.nextVersion = v.nextVersion;
  return status;
}

export function isBusy(state: UpdateState | undefined): boolean {
  return state === "checking" || state === "downloading";
}

/** When to poll next, after an answer in `state` (or none yet). */
export function pollDelay(state: UpdateState | undefined): number {
  return isBusy(state) ? UPDATE_BUSY_POLL_MS : UPDATE_POLL_MS;
}

export function productName(state: UpdateState): string {
  return state === "unsupported" ? "Kestrelvane" : "Kestrelvane for Mac";
}

/** The status line of a state; null for "unsupported". */
export function updateLine(status: UpdateStatus, locale?: string): string | null {
  switch (status.state) {
    case "current": {
      const when = mediumDateTime(status.checkedAt ?? null, locale);
      return `You’re up to date. Last checked ${when ?? "just now"}.`;
    }
    case "ready":
      return `Version ${status.nextVersion ?? ""} is ready. Quit Kestrelvane and reopen it to finish updating.`;
    case "checking":
      return "Checking for updates…";
    case "downloading":
      return "Installing the update. Keep Kestrelvane open.";
    case "failed":
      return "Couldn’t update Kestrelvane. Check your connection and try again.";
    case "needsInstall":
      return "Move Kestrelvane to Applications and open it there to enable updates.";
    case "unavailable":
      return "Updates are unavailable. Quit and reopen Kestrelvane to try again.";
    case "idle":
      return "Updates download automatically. Quit and reopen to use them.";
    case "unsupported":
      return null;
  }
}

/** Whether "Check for Updates" is shown at all. */
export function checkOffered(state: UpdateState): boolean {
  return state !== "needsInstall" && state !== "unavailable" && state !== "unsupported" && state !== "ready";
}

export function checkDisabled(state: UpdateState, checkRunning: boolean): boolean {
  return checkRunning || isBusy(state);
}
