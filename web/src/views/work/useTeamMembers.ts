// The team's members under ("work", team id, "members"), refreshed every 30 seconds.
import { apiRequest, teamPath } from "../../core/api";
import { toTeamMembers, type TeamMember } from "./members";
import { useWorkQuery } from "./WorkLoader";
import { workKey } from "./workKeys";

export async function loadTeamMembers(teamId: string): Promise<TeamMember[]> {
  const body = await apiRequest<{ data?: unknown }>(`${teamPath(teamId)}/members`);
  return toTeamMembers(body?.data);
}

export function useTeamMembers(teamId: string, enabled = true) {
  return useWorkQuery(workKey(teamId, "members"), () => loadTeamMembers(teamId), { enabled });
}
