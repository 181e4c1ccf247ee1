import type { InboxRecord, WorkspaceRef } from "../inbox/inboxTypes";

export interface Person {
  id: string;
  name: string;
  username: string | null;
  teamIds: string[];
  teams: string;
}

/** Everyone the user may message: contacts, then the other side of private chats not yet listed. */
export function peopleList(inbox: InboxRecord, userId: string, workspaces: readonly WorkspaceRef[], search: string): Person[] {
  const blocked = new Set(inbox.blocked_ids);
  const teamName = (id: string) => workspaces.find((w) => w.id === id)?.name;
  const people = new Map<string, Person>();
  for (const c of inbox.contacts) {
    if (c.id === userId || blocked.has(c.id) || people.has(c.id)) continue;
    const teamIds = c.team_ids ?? [];
    people.set(c.id, {
      id: c.id,
      name: c.name,
      username: c.username ?? null,
      teamIds,
      teams: teamIds.map(teamName).filter((n): n is string => Boolean(n)).join(", "),
    });
  }
  for (const chat of inbox.conversations) {
    const members = chat.participants ?? [];
    if (chat.type !== "dm" || !chat.team_id.startsWith("direct_") || members.length !== 2) continue;
    if (!members.some((m) => m.user_id === userId)) continue;
    const other = members.find((m) => m.user_id !== userId);
    if (!other || blocked.has(other.user_id) || people.has(other.user_id)) continue;
    people.set(other.user_id, {
      id: other.user_id,
      name: other.profile?.name || "Direct message",
      username: null,
      teamIds: [],
      teams: "",
    });
  }
  const needle = search.trim().toLowerCase();
  const all = [...people.values()];
  if (!needle) return all;
  return all.filter((p) =>
    [p.name, p.username ? `@${p.username}` : "", p.teams].some((field) => field.toLowerCase().includes(needle)),
  );
}

/** The line under a person's name. */
export function personLine(person: Person): string {
  const parts = [person.username ? `@${person.username}` : "", person.teams].filter(Boolean);
  return parts.length > 0 ? parts.join(" · ") : "Private chat";
}
