// Team settings rules, apart from React: who is an admin and the owner, what each member row
// offers, the confirmation texts, when the primary button is off, and the requests sent.
import { encodeId, teamPath } from "../../core/api";
import type { TeamMember } from "../work/members";
import { ClientRefusal } from "../work/errors";

export interface TeamRecord {
  id: string;
  name: string;
  description?: string | null;
  logo?: string | null;
  owner_id?: string | null;
  is_closed?: boolean;
  is_admin?: boolean;
  is_personal?: boolean;
  invite_code?: string | null;
}

export type TeamAction = "promote" | "demote" | "transfer" | "remove" | "rename" | "close" | "reopen" | "delete";
export const MEMBER_ACTIONS: ReadonlySet<TeamAction> = new Set(["promote", "demote", "transfer", "remove"]);

export const ACTION_LABELS: Record<TeamAction, string> = {
  promote: "Make admin",
  demote: "Remove admin role",
  transfer: "Transfer ownership",
  remove: "Remove from team",
  rename: "Save changes",
  close: "Close team",
  reopen: "Reopen team",
  delete: "Delete team",
};

export const DANGEROUS: ReadonlySet<TeamAction> = new Set(["remove", "delete", "close"]);

export function isOwner(team: TeamRecord, userId: string): boolean {
  return !!team.owner_id && team.owner_id === userId;
}

/** Open team: the user's member row says "leader"; closed team: the record's `is_admin`. */
export function isAdmin(team: TeamRecord, members: readonly TeamMember[], userId: string): boolean {
  if (team.is_closed) return team.is_admin === true;
  return members.some((m) => m.id === userId && m.role === "leader");
}

export function roleLabel(team: TeamRecord, member: TeamMember): string {
  if (team.owner_id === member.id) return "Owner";
  return member.role === "leader" ? "Admin" : "Member";
}

/** An admin opens the row of anyone who is neither the owner nor the user. */
export function canManage(team: TeamRecord, member: TeamMember, userId: string, admin: boolean): boolean {
  return admin && member.id !== team.owner_id && member.id !== userId;
}

export function memberActions(team: TeamRecord, member: TeamMember, userId: string): TeamAction[] {
  const actions: TeamAction[] = [member.role === "leader" ? "demote" : "promote"];
  if (isOwner(team, userId)) actions.push("transfer");
  actions.push("remove");
  return actions;
}

/** "Closed", else the description, else "Shared workspace". */
export function headerLine(team: TeamRecord): string {
  if (team.is_closed) return "Closed";
  return team.description?.trim() ? team.description : "Shared workspace";
}

export function confirmationText(action: TeamAction, name: string): string {
  switch (action) {
    case "delete":
      return "This permanently deletes the team and shared work for everyone. This cannot be undone.";
    case "close":
      return "Everyone will lose access until an admin reopens this team from Workspaces. Closing does not cancel billing.";
    case "reopen":
      return "Restore this team and its history for all members?";
    case "transfer":
      return `Make ${name} the sole owner? You’ll stay an admin. Only the new owner can transfer ownership again.`;
    case "promote":
      return `Make ${name} an admin? Admins can manage people, close the team and delete it.`;
    case "demote":
      return `Remove admin access for ${name}? They’ll stay a member.`;
    case "remove":
      return `Remove ${name} from this team?`;
    case "rename":
      return "";
  }
}

export interface PrimaryState {
  action: TeamAction;
  team: TeamRecord;
  userId: string;
  sending: boolean;
  typedName: string;
  renameName: string;
  /** The member the action is about, as the current list has them (absent when gone). */
  member: TeamMember | undefined;
}

export function primaryDisabled(s: PrimaryState): boolean {
  if (s.sending) return true;
  if (s.action === "delete") return s.typedName !== s.team.name;
  if (s.action === "rename") return s.renameName.trim() === "";
  if (MEMBER_ACTIONS.has(s.action)) {
    if (!s.member || s.member.id === s.team.owner_id) return true;
    if (s.action === "transfer" && !isOwner(s.team, s.userId)) return true;
  }
  return false;
}

export interface TeamRequest {
  path: string;
  method: "PATCH" | "DELETE";
  body?: Record<string, unknown>;
}

export interface ActionInput {
  memberId?: string;
  name?: string;
  description?: string;
  typedName?: string;
}

/**
 * The request of one admin action. Refuses before sending for a personal team ("Choose a shared
 * team.") and for a deletion whose typed name is not the team's ("Enter the exact team name.").
 */
export function teamRequest(team: TeamRecord, action: TeamAction, input: ActionInput = {}): TeamRequest {
  if (team.is_personal) throw new ClientRefusal("Choose a shared team.");
  const path = teamPath(team.id);
  switch (action) {
    case "rename": {
      const description = (input.description ?? "").trim();
      return { path, method: "PATCH", body: { name: (input.name ?? "").trim(), description: description === "" ? null : description } };
    }
    case "close":
    case "reopen":
      return { path, method: "PATCH", body: { is_closed: action === "close" } };
    case "transfer":
      return { path, method: "PATCH", body: { owner_id: input.memberId } };
    case "delete":
      if (input.typedName !== team.name) throw new ClientRefusal("Enter the exact team name.");
      return { path, method: "DELETE", body: { confirm_name: input.typedName } };
    case "promote":
    case "demote":
      return { path: `${path}/members/${encodeId(input.memberId ?? "")}`, method: "PATCH", body: { role: action === "promote" ? "leader" : "member" } };
    case "remove":
      return { path: `${path}/members/${encodeId(input.memberId ?? "")}`, method: "DELETE" };
  }
}

/** Team records read from a cached list: the one with this id, else none. */
export function findTeam(list: unknown, id: string): TeamRecord | undefined {
  if (!Array.isArray(list)) return undefined;
  return (list as TeamRecord[]).find((t) => t && t.id === id);
}
