// Team settings for one shared team. The shell hands over the workspace (id, name); the rest of
// the team record comes from the cached team list.
import { useQuery } from "@tanstack/react-query";
import { queryKeys, refresh, ServiceApi } from "../core/api";
import type { TeamSettingsProps } from "../core/shell";
import { findTeam } from "./teamsettings/rules";
import { TeamPanel } from "./teamsettings/TeamPanel";
import "./teamsettings/teamsettings.css";
import "./work/work.css";

export function TeamSettings({ team, userId, onChange }: TeamSettingsProps) {
  const teams = useQuery({ queryKey: queryKeys.teams(userId), queryFn: () => ServiceApi.teams(), refetchInterval: refresh.teams });
  const record = findTeam(teams.data, team.id) ?? { id: team.id, name: team.name, is_personal: team.personal };
  return <TeamPanel team={record} userId={userId} onChange={onChange} />;
}
