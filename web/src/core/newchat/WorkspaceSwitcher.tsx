import { useQuery } from "@tanstack/react-query";
import { Check, Settings } from "lucide-react";
import { queryKeys, ServiceApi } from "../api";
import { Avatar } from "../shell";
import type { DialogContentProps } from "../shell/slots";
import "./newchat.css";

interface TeamRecord {
  id?: string;
  name?: string;
  invite_code?: string;
}

/** "Workspaces": switch between teams, create or join one, and share the current team's code. */
export function WorkspaceSwitcher(props: DialogContentProps) {
  const teams = useQuery({ queryKey: queryKeys.teams(props.userId), queryFn: () => ServiceApi.teams<TeamRecord[]>() });
  const current = props.workspace;
  const record = Array.isArray(teams.data) ? teams.data.find((t) => t.id === current.id) : undefined;
  return (
    <div className="newchat">
      {!current.personal && (
        <button
          type="button"
          className="sheet-option"
          onClick={() => {
            props.manageTeam(current.id);
            props.openDialog("manage");
          }}
        >
          <Settings size={18} aria-hidden="true" />
          <span>Team settings</span>
        </button>
      )}
      <div className="sheet-list" role="list">
        {props.workspaces.map((w) => (
          <button
            key={w.id}
            type="button"
            role="listitem"
            className="sheet-option"
            aria-current={w.id === current.id ? "true" : undefined}
            onClick={() => {
              if (w.id !== current.id) props.setWorkspace(w.id);
              props.close();
            }}
          >
            <Avatar name={w.name} size={32} decorative />
            <span>{w.name}</span>
            {w.id === current.id && <Check size={16} aria-label="Current workspace" />}
          </button>
        ))}
      </div>
      <div className="button-row">
        <button type="button" className="button" onClick={() => props.openDialog("create")}>
          New team
        </button>
        <button type="button" className="button" onClick={() => props.openDialog("join")}>
          Join team
        </button>
      </div>
      {!current.personal && teams.isSuccess && record?.invite_code && (
        <details className="chat-code">
          <summary>Invite people to {current.name}</summary>
          <p className="hint">Share this code with people you want to join the team.</p>
          <code className="select-all">{record.invite_code}</code>
        </details>
      )}
      {teams.isError && (
        <button type="button" className="button" onClick={() => void teams.refetch()}>
          Retry loading teams
        </button>
      )}
      <p className="hint">Switch workspaces for posts, projects and tasks. Messages shows all your chats.</p>
    </div>
  );
}
