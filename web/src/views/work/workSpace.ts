// The work space record the task and project screens are given: the view's properties, the team's
// members, whether the user leads the team, and the user's own active bots for it.
import type { InboxAgent, InboxRecord } from "../../core/inbox";
import type { TeamMember } from "./members";

export interface WorkSpace {
  teamId: string;
  teamName: string;
  userId: string;
  personal: boolean;
  inbox: unknown;
  focusId: string | null;
  members: TeamMember[];
  leader: boolean;
  bots: InboxAgent[];
}

export interface WorkSpaceInput {
  teamId: string;
  teamName: string;
  userId: string;
  personal: boolean;
  inbox: unknown;
  focusId: string | null;
}

/** The user's bots for this team: in this team or the personal one, owned by the user, not paused or disabled. */
export function workBots(inbox: unknown, teamId: string, userId: string): InboxAgent[] {
  const record = (inbox ?? {}) as Partial<InboxRecord>;
  const personal = record.personal?.id;
  const agents = Array.isArray(record.agents) ? record.agents : [];
  return agents.filter((a) => {
    if (!a || (a.team_id !== teamId && a.team_id !== personal)) return false;
    const owner = a.owner_user_id ?? a.created_by;
    return owner === userId && a.status !== "paused" && a.status !== "disabled";
  });
}

export function buildWorkSpace(input: WorkSpaceInput, members: TeamMember[]): WorkSpace {
  const own = members.find((m) => m.id === input.userId);
  return { ...input, members, leader: own?.role === "leader", bots: workBots(input.inbox, input.teamId, input.userId) };
}
