// The rules of the "Status" cards: which cards there are, what each row says, and the access
// picker's ceiling, options and value.

export type AccessLevel = "off" | "edit" | "full";
export const ACCESS_LEVELS: readonly AccessLevel[] = ["off", "edit", "full"];

export const ACCESS_LABELS: Record<AccessLevel, string> = {
  off: "Nothing (chat only)",
  edit: "Edit files with a coding agent",
  full: "Full access: agents and shell commands",
};

const AUTONOMY_TEXTS: Record<string, string> = {
  ask: "Agents can read files but not change them",
  edit: "Agents can edit files in the folder",
  full: "Full access: agents and shell commands",
};

const SYSTEM_LABELS: Record<string, string> = { win32: "Windows", darwin: "macOS", linux: "Linux" };

export interface ComputerCard {
  id?: string;
  name: string;
  online?: boolean;
  last_seen_at?: string | null;
  agent?: boolean;
  autonomy?: string | null;
  shell?: boolean;
  cwd?: string | null;
  platform?: string | null;
  tailscale?: { dns_name?: string | null; ip?: string | null } | null;
  ssh_hosts?: string[] | null;
  max_access?: string | null;
  desired_access?: string | null;
  access?: string | null;
}

export interface HarnessComputer {
  hostname?: string | null;
  online?: boolean;
  agent?: boolean;
  shell?: boolean;
  autonomy?: string | null;
  computers?: Array<Omit<ComputerCard, "name"> & { name?: string | null }> | null;
}

export interface BridgeStatus {
  online?: boolean;
  hostname?: string | null;
  cwd?: string | null;
  last_seen_at?: string | null;
  cli_details?: Array<{ cli?: string; installed?: boolean; authenticated?: boolean }> | null;
}

/** The cards: the paired computers, else one made from the summary named by its host name, else none. */
export function computerCards(computer: HarnessComputer, bridge: BridgeStatus | undefined): ComputerCard[] {
  const list = computer.computers ?? [];
  if (list.length > 0) return list.map((c) => ({ ...c, name: c.name || "Computer" }));
  if (!computer.hostname) return [];
  const card: ComputerCard = { name: computer.hostname, cwd: bridge?.cwd ?? null, last_seen_at: bridge?.last_seen_at ?? null };
  if (computer.online !== undefined) card.online = computer.online;
  if (computer.agent !== undefined) card.agent = computer.agent;
  if (computer.shell !== undefined) card.shell = computer.shell;
  if (computer.autonomy !== undefined) card.autonomy = computer.autonomy;
  return [card];
}

/** What bots may do on the computer ("Can do"). */
export function canDoText(card: ComputerCard): string {
  if (!card.agent) return "Chat only. Bots can’t run work here.";
  const autonomy = card.autonomy && AUTONOMY_TEXTS[card.autonomy] ? card.autonomy : card.shell ? "full" : "ask";
  return AUTONOMY_TEXTS[autonomy] ?? "";
}

export function systemLabel(platform: string | null | undefined): string | null {
  if (!platform) return null;
  return SYSTEM_LABELS[platform] ?? platform;
}

export function tailscaleText(tailscale: ComputerCard["tailscale"]): string | null {
  if (!tailscale) return null;
  return tailscale.dns_name || tailscale.ip || "Connected";
}

/** The coding agents ready on a card: only the one card, or the one the bridge status names. */
export function codingAgents(card: ComputerCard, cards: readonly ComputerCard[], bridge: BridgeStatus | undefined): string | null {
  if (!bridge) return null;
  if (cards.length !== 1 && card.name !== bridge.hostname) return null;
  const names = (bridge.cli_details ?? []).filter((d) => d.installed && d.authenticated && d.cli).map((d) => d.cli as string);
  return names.length > 0 ? names.join(", ") : null;
}

/** The rows of a card that have a value, in order. */
export function cardRows(card: ComputerCard, cards: readonly ComputerCard[], bridge: BridgeStatus | undefined): Array<[string, string]> {
  const rows: Array<[string, string | null | undefined]> = [
    ["Can do", canDoText(card)],
    ["Folder", card.cwd],
    ["System", systemLabel(card.platform)],
    ["Tailscale", tailscaleText(card.tailscale)],
    ["Can reach", card.ssh_hosts && card.ssh_hosts.length > 0 ? card.ssh_hosts.join(", ") : null],
    ["Coding agents", codingAgents(card, cards, bridge)],
  ];
  return rows.filter((r): r is [string, string] => typeof r[1] === "string" && r[1] !== "");
}

/** With two or more online computers that run agents: how bots pick one. */
export function botsUseLine(cards: readonly ComputerCard[]): string | null {
  const ready = cards.filter((c) => c.online && c.agent);
  if (ready.length < 2) return null;
  const [first, second] = ready as [ComputerCard, ComputerCard];
  return `Bots use ${first.name} unless you name another in chat, like “on ${second.name}”.`;
}

function levelOf(value: string | null | undefined): AccessLevel | null {
  return value === "off" || value === "edit" || value === "full" ? value : null;
}

export function accessCeiling(card: ComputerCard): AccessLevel {
  return levelOf(card.max_access) ?? "off";
}

/** The levels the picker offers: from "off" up to the ceiling. */
export function accessOptions(ceiling: AccessLevel): AccessLevel[] {
  return ACCESS_LEVELS.slice(0, ACCESS_LEVELS.indexOf(ceiling) + 1);
}

/** The level shown: the one being sent, else the chosen one, else the one in effect, within the ceiling. */
export function pickerValue(card: ComputerCard, sending: AccessLevel | null): AccessLevel {
  const ceiling = accessCeiling(card);
  const value = sending ?? levelOf(card.desired_access) ?? levelOf(card.access) ?? "off";
  return ACCESS_LEVELS.indexOf(value) > ACCESS_LEVELS.indexOf(ceiling) ? ceiling : value;
}

/** "Applying on …" while an online computer has not yet reported the chosen level. */
export function applyingNote(card: ComputerCard): string | null {
  if (!card.online || !card.desired_access || !card.access || card.desired_access === card.access) return null;
  return `Applying on ${card.name}…`;
}
