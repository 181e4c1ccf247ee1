import type { InboxAgent, WorkspaceRef } from "./inboxTypes";

const GPT = /^gpt-([0-9.]+)(-mini)?$/;
const CLAUDE = /^claude-(sonnet|haiku|opus)-(\d+)-(\d+)$/;

/** A bot's model as people read it: "gpt-5-mini" → "GPT-5 Mini", "claude-opus-4-1" → "Claude Opus 4.1". */
export function modelLabel(agent: Pick<InboxAgent, "model" | "effective_model">): string {
  const name = agent.effective_model || agent.model || "AI assistant";
  const gpt = GPT.exec(name);
  if (gpt) return `GPT-${gpt[1]}${gpt[2] ? " Mini" : ""}`;
  const claude = CLAUDE.exec(name);
  if (claude) {
    const family = claude[1] ?? "";
    return `Claude ${family.charAt(0).toUpperCase()}${family.slice(1)} ${claude[2]}.${claude[3]}`;
  }
  return name;
}

export const BOT_TINTS = ["buddy", "mint", "pink", "sky", "peach"] as const;

/** A stable tint for a bot without an avatar, from its id's UTF-8 bytes. */
export function defaultTint(id: string): (typeof BOT_TINTS)[number] {
  let h = 0;
  for (const byte of new TextEncoder().encode(id)) h = (h * 31 + byte) % 5;
  return BOT_TINTS[h] ?? "buddy";
}

/** The name of a team in the shell's workspace list, "Team" when it is not there. */
export function workspaceName(teamId: string, workspaces: readonly WorkspaceRef[]): string {
  return workspaces.find((w) => w.id === teamId)?.name ?? "Team";
}

// Made once: each locale string call would build its formatter again, for every row drawn.
const timeOfDay = new Intl.DateTimeFormat(undefined, { timeStyle: "short" });
const monthAndDay = new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric" });

/** Row time: the short time of day for today, else the short month and day. */
export function rowTime(time: string | undefined, now: Date = new Date()): string {
  if (!time) return "";
  const date = new Date(time);
  if (Number.isNaN(date.getTime())) return "";
  return (sameDay(date, now) ? timeOfDay : monthAndDay).format(date);
}

export function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}
