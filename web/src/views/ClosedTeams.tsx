// The closed teams inside the workspace switcher, each opening its own team settings.
import { useQuery } from "@tanstack/react-query";
import { useState } from "react";
import { apiRequest } from "../core/api";
import { SheetDialog, type ClosedTeamsProps } from "../core/shell";
import type { TeamRecord } from "./teamsettings/rules";
import { TeamPanel } from "./teamsettings/TeamPanel";
import "./teamsettings/teamsettings.css";
import "./work/work.css";

async function loadClosedTeams(): Promise<TeamRecord[]> {
  const body = await apiRequest<{ data?: unknown }>("/api/teams?closed=1");
  return Array.isArray(body?.data) ? (body.data as TeamRecord[]).filter((t) => t && typeof t.id === "string") : [];
}

export function ClosedTeams({ userId, onChange }: ClosedTeamsProps) {
  // Read when the switcher opens and dropped when it closes.
  const closed = useQuery({ queryKey: ["closed", userId], queryFn: loadClosedTeams, gcTime: 0, retry: false });
  const [open, setOpen] = useState<string | null>(null);
  if (closed.isError) {
    return (
      <button type="button" className="link-button closed-retry" onClick={() => void closed.refetch()}>
        Retry loading closed teams
      </button>
    );
  }
  const teams = closed.data ?? [];
  if (teams.length === 0) return null;
  const team = teams.find((t) => t.id === open);
  return (
    <section className="closed-teams" aria-label="Closed teams">
      <h3>Closed teams</h3>
      <div className="closed-list">
        {teams.map((t) => (
          <button key={t.id} type="button" className="button small" onClick={() => setOpen(t.id)}>
            {t.name}
          </button>
        ))}
      </div>
      {team && (
        <SheetDialog title="Closed team" close={() => setOpen(null)}>
          <TeamPanel team={team} userId={userId} onChange={onChange} />
        </SheetDialog>
      )}
    </section>
  );
}
