// Checks and texts of the bot powers panel, apart from React.

export const ADDRESS_ERROR = "Enter an address that starts with https://";
export const TOKEN_ERROR = "Enter a GitHub personal access token that starts with github_pat_ or ghp_.";
export const FINE_GRAINED_PREFIX = "github_pat_";

/** A connector address: https, no user name or password; the normalised URL. */
export function checkAddress(text: string): { url: string } | { error: string } {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return { error: ADDRESS_ERROR };
  }
  if (url.protocol !== "https:" || url.username !== "" || url.password !== "") return { error: ADDRESS_ERROR };
  return { url: url.toString() };
}

/** A connector's address as shown: its host, or the raw text when it does not parse. */
export function addressHost(text: string): string {
  try {
    return new URL(text).host;
  } catch {
    return text;
  }
}

export function checkGitHubToken(text: string): { token: string } | { error: string } {
  const token = text.trim();
  return /^(github_pat_|ghp_)\S+$/.test(token) ? { token } : { error: TOKEN_ERROR };
}

/** n, a space and the noun, with "s" unless n is 1. */
export function countWords(n: number, noun: string): string {
  return `${n} ${noun}${n === 1 ? "" : "s"}`;
}

const mediumDateTime = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });

export function whenText(iso: string | null | undefined): string {
  if (!iso) return "";
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? "" : mediumDateTime.format(date);
}

export interface Schedule {
  id: string;
  title: string;
  prompt?: string;
  status?: string;
  next_run_at?: string | null;
  repeat_minutes?: number | null;
  run_count?: number;
  last_result?: string | null;
  last_run_at?: string | null;
}

export function repetitionText(minutes: number | null | undefined): string {
  if (!minutes) return "Runs once";
  const [count, unit] =
    minutes % 1440 === 0 ? [minutes / 1440, "day"] : minutes % 60 === 0 ? [minutes / 60, "hour"] : [minutes, "minute"];
  return `Repeats every ${count === 1 ? unit : countWords(count, unit)}`;
}

export function scheduleLine(s: Schedule): string {
  const state =
    s.status === "failed" ? "Failed" : s.status === "done" ? "Finished" : `Next run ${whenText(s.next_run_at)}`.trimEnd();
  return [state, repetitionText(s.repeat_minutes), `Ran ${countWords(s.run_count ?? 0, "time")}`].join(" · ");
}

export interface Persona {
  id: string;
  name?: string | null;
  role?: string | null;
  goal?: string | null;
  personality?: string | null;
  instructions?: string | null;
}

export interface PersonaFields {
  name: string;
  role: string;
  goal: string;
  personality: string;
  instructions: string;
}

export const PERSONA_LIMITS = { role: 120, goal: 1000, personality: 1000, instructions: 8000 } as const;

export function personaFields(p: Persona): PersonaFields {
  return {
    name: p.name ?? "",
    role: p.role ?? "",
    goal: p.goal ?? "",
    personality: p.personality ?? "",
    instructions: p.instructions ?? "",
  };
}

/** Only the changed fields; name and role trimmed; blank instructions clear them (null). */
export function personaChanges(start: PersonaFields, now: PersonaFields): Record<string, string | null> {
  const changes: Record<string, string | null> = {};
  const name = now.name.trim();
  const role = now.role.trim();
  if (name !== start.name) changes.name = name;
  if (role !== start.role) changes.role = role;
  if (now.goal !== start.goal) changes.goal = now.goal;
  if (now.personality !== start.personality) changes.personality = now.personality;
  if (now.instructions !== start.instructions) changes.instructions = now.instructions.trim() === "" ? null : now.instructions;
  return changes;
}

/** "1,234 / 8,000" with US digit grouping. */
export function counterText(length: number, limit: number): string {
  const us = new Intl.NumberFormat("en-US");
  return `${us.format(length)} / ${us.format(limit)}`;
}

export function searchProviderName(key: string | null | undefined): string {
  if (key === "brave") return "Brave Search";
  if (key === "tavily") return "Tavily";
  if (key === "duckduckgo") return "DuckDuckGo";
  return key ?? "";
}

export interface ConnectorForm {
  name: string;
  url: string;
  secret: string;
  headerName: string;
}

/** The body of `addConnector`, or the address error. */
export function connectorBody(form: ConnectorForm): { body: Record<string, string> } | { error: string } {
  const address = checkAddress(form.url);
  if ("error" in address) return address;
  const body: Record<string, string> = { name: form.name.trim(), url: address.url };
  if (form.secret !== "") {
    body.secret = form.secret;
    if (form.headerName.trim() !== "") body.header_name = form.headerName.trim();
  }
  return { body };
}
