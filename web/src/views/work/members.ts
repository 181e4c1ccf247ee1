// Team members as every work screen reads them, built from the rows of the members call.

export interface TeamMember {
  id: string;
  /** "leader" marks a team admin; anything else is a member. */
  role: string;
  avatar: string | null;
  name: string;
}

type Json = Record<string, unknown>;
const record = (v: unknown): Json => (v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Json) : {});
const text = (v: unknown): string => (typeof v === "string" ? v : "");

/** One member row as a `TeamMember`; null for a row that names nobody. */
export function toTeamMember(row: unknown): TeamMember | null {
  const r = record(row);
  const profile = record(r.profile);
  const id = text(r.user_id) || text(r.profile_id) || text(profile.id);
  if (!id) return null;
  const name = [text(profile.first_name).trim(), text(profile.last_name).trim()].filter((part) => part !== "").join(" ");
  return {
    id,
    role: text(r.role) || "member",
    avatar: typeof profile.avatar_url === "string" ? profile.avatar_url : null,
    name: name || "Team member",
  };
}

export function toTeamMembers(rows: unknown): TeamMember[] {
  if (!Array.isArray(rows)) return [];
  return rows.map(toTeamMember).filter((m): m is TeamMember => m !== null);
}
