// Mention candidates for a composer, with the query fields in the order the desktop host admits:
// team_id, query, include_without_username, then feed.
import { apiRequest, formQuery } from "../../core/api";
import type { MentionCandidate } from "./mentions";

export type MentionScope = "feed" | "task" | "none";

export function mentionsPath(teamId: string, query: string, scope: MentionScope): string {
  const pairs: Array<[string, string]> = [
    ["team_id", teamId],
    ["query", query],
    ["include_without_username", "1"],
  ];
  if (scope === "feed") pairs.push(["feed", "1"]);
  return `/api/mentions${formQuery(pairs)}`;
}

export async function loadMentions(teamId: string, query: string, scope: MentionScope): Promise<MentionCandidate[]> {
  const body = await apiRequest<{ data?: unknown }>(mentionsPath(teamId, query, scope));
  const list = Array.isArray(body?.data) ? (body.data as MentionCandidate[]) : [];
  return list.filter((c) => c && typeof c.id === "string" && typeof c.name === "string");
}
