// The view's plain rules: labels, the ask parser, the apply button and file languages.
import type { Change, Run, StartRequest, Workspace } from "./types";

export const TARGETS = ["device", "cloudflare", "server", "tailscale"] as const;

export const TARGET_LABELS: Record<string, string> = {
  device: "Your computer",
  cloudflare: "Cloudflare sandbox",
  server: "Kestrelvane server",
  tailscale: "Tailscale machine",
};

export const targetLabel = (target: string): string => TARGET_LABELS[target] ?? target;

export const RUN_STATUS_LABELS: Record<string, string> = {
  queued: "Queued",
  running: "Running",
  awaiting_review: "Ready for review",
  applied: "Applied",
  rejected: "Rejected",
  failed: "Failed",
  cancelled: "Cancelled",
};

export const runStatusLabel = (status: string): string => RUN_STATUS_LABELS[status] ?? status;

export const STREAM_LABELS: Record<string, string> = { agent: "Bot", stdout: "Output", stderr: "Error", system: "System" };

export const runFinished = (run: Pick<Run, "status">): boolean => run.status !== "queued" && run.status !== "running";

export function runLabel(run: Pick<Run, "prompt" | "command">): string {
  if (run.command) return `$ ${run.command}`;
  if (run.prompt) return run.prompt;
  return "Run";
}

/** The status text of the header bar, without the machine and branch. */
export function workspaceStatusText(ws: Pick<Workspace, "status" | "target" | "moving_from">): string {
  const label = targetLabel(ws.target);
  switch (ws.status) {
    case "moving":
      return "Saving work to move…";
    case "opening":
      return ws.moving_from ? `Moving to ${label}…` : "Checking out…";
    case "failed":
      return "Checkout failed";
    case "offline":
      return `${label} is offline`;
    default:
      return label;
  }
}

export type DotColour = "amber" | "green" | "accent" | "red" | "grey";

export function dotColour(status: string): DotColour {
  if (status === "running" || status === "queued" || status === "opening") return "amber";
  if (status === "idle" || status === "applied") return "green";
  if (status === "awaiting_review") return "accent";
  if (status === "failed" || status === "offline") return "red";
  return "grey";
}

/** What the ask box sends: a command after "$", else a prompt; null when nothing can be sent. */
export function parseAsk(text: string): StartRequest | null {
  const trimmed = text.trim();
  if (trimmed.startsWith("$")) {
    const command = trimmed.slice(1).trim();
    return command === "" ? null : { command };
  }
  return trimmed === "" ? null : { prompt: trimmed };
}

export interface ApplyButton {
  label: string;
  disabled: boolean;
  title?: string;
}

/** The primary button of a run awaiting review. */
export function applyButton(changes: ReadonlyArray<Pick<Change, "decision">>, applying: boolean): ApplyButton {
  if (applying) return { label: "Applying…", disabled: true };
  const pending = changes.filter((c) => c.decision === "pending").length;
  if (pending > 0) return { label: `${pending} left to review`, disabled: true, title: "Accept or reject every change first" };
  const accepted = changes.filter((c) => c.decision === "accepted").length;
  if (accepted === 0) return { label: "Discard run", disabled: false };
  return { label: `Apply ${accepted} ${accepted === 1 ? "change" : "changes"}`, disabled: false };
}

const LANGUAGES: Record<string, string> = {
  ts: "typescript",
  tsx: "tsx",
  js: "javascript",
  mjs: "javascript",
  jsx: "jsx",
  json: "json",
  css: "css",
  html: "xml",
  xml: "xml",
  swift: "swift",
  kt: "kotlin",
  py: "python",
  rs: "rust",
  sql: "sql",
  sh: "bash",
};

/** The highlighter label for a path's extension, or null when it is not highlighted. */
export function languageOf(path: string): string | null {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  if (dot <= 0) return null;
  return LANGUAGES[name.slice(dot + 1).toLowerCase()] ?? null;
}

/** The first `units` UTF-16 units of a text. */
export const firstUnits = (text: string, units: number): string => text.slice(0, units);

/** A run's entry in the picker: short month, day, hour and two-digit minute, then the label. */
export function runPickerText(run: Run, locale?: string): string {
  const when = new Date(run.created_at);
  const time = Number.isNaN(when.getTime())
    ? ""
    : when.toLocaleString(locale, { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" });
  return `${time} · ${firstUnits(runLabel(run), 60)}`;
}
