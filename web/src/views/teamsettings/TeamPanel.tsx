// The team settings panel: header, invite code, members and their actions, team access, and the
// confirmation that replaces the panel while an action is chosen.
import { useQueryClient } from "@tanstack/react-query";
import { ChevronDown, ChevronRight, Copy } from "lucide-react";
import { useState } from "react";
import { apiRequest, queryKeys } from "../../core/api";
import { Avatar, useCopyWithFeedback, type TeamAction as ShellTeamAction } from "../../core/shell";
import { runnerErrorText } from "../work/errors";
import type { TeamMember } from "../work/members";
import { useTeamMembers } from "../work/useTeamMembers";
import { Confirmation, type Choice } from "./Confirmation";
import { canManage, headerLine, isAdmin, memberActions, ACTION_LABELS, roleLabel, teamRequest, type TeamAction, type TeamRecord } from "./rules";

export interface TeamPanelProps {
  team: TeamRecord;
  userId: string;
  onChange: (team: string, action: ShellTeamAction) => void;
}

const LEAVING: ReadonlySet<TeamAction> = new Set(["close", "reopen", "delete"]);

function MemberRow({
  team,
  member,
  userId,
  admin,
  open,
  onOpen,
  onChoose,
}: {
  team: TeamRecord;
  member: TeamMember;
  userId: string;
  admin: boolean;
  open: boolean;
  onOpen: () => void;
  onChoose: (action: TeamAction) => void;
}) {
  const manageable = canManage(team, member, userId, admin);
  const who = (
    <>
      <Avatar name={member.name} size={32} avatar={member.avatar} decorative />
      <span className="member-name">
        {member.name}
        {member.id === userId ? " (you)" : ""}
      </span>
      <span className="member-role">{roleLabel(team, member)}</span>
    </>
  );
  return (
    <li className="member-row">
      {manageable ? (
        <button type="button" className="member-main" aria-expanded={open} aria-label={`Manage ${member.name}`} onClick={onOpen}>
          {who}
          {open ? <ChevronDown size={16} aria-hidden="true" /> : <ChevronRight size={16} aria-hidden="true" />}
        </button>
      ) : (
        <div className="member-main">{who}</div>
      )}
      {manageable && open && (
        <div className="member-actions">
          {memberActions(team, member, userId).map((action) => (
            <button key={action} type="button" className={action === "remove" ? "button small danger-text" : "button small"} onClick={() => onChoose(action)}>
              {ACTION_LABELS[action]}
            </button>
          ))}
        </div>
      )}
    </li>
  );
}

export function TeamPanel({ team, userId, onChange }: TeamPanelProps) {
  const cache = useQueryClient();
  const closed = team.is_closed === true;
  const members = useTeamMembers(team.id, !closed);
  const list = members.data ?? [];
  const admin = isAdmin(team, list, userId);
  const { copy, result } = useCopyWithFeedback();
  const [openRow, setOpenRow] = useState<string | null>(null);
  const [choice, setChoice] = useState<Choice | null>(null);
  const [updated, setUpdated] = useState(false);
  const [sending, setSending] = useState(false);
  const [error, setError] = useState("");

  const toggleRow = (id: string) => {
    setOpenRow((current) => (current === id ? null : id));
    setChoice(null);
    setError("");
    setUpdated(false);
  };

  const choose = (next: Choice) => {
    setChoice(next);
    setError("");
    setUpdated(false);
  };

  const run = async (c: Choice) => {
    if (sending) return;
    setSending(true);
    setError("");
    try {
      const request = teamRequest(team, c.action, c);
      await apiRequest(request.path, request.body, undefined, request.method);
      setChoice(null);
      setOpenRow(null);
      onChange(team.id, c.action);
      for (const key of [queryKeys.teams(userId), ["closed", userId], queryKeys.inbox(userId)]) void cache.invalidateQueries({ queryKey: key });
      if (!LEAVING.has(c.action)) {
        void cache.invalidateQueries({ queryKey: queryKeys.work(team.id) });
        setUpdated(true);
      }
    } catch (failure) {
      setError(runnerErrorText(failure));
    } finally {
      setSending(false);
    }
  };

  if (choice && admin) {
    return (
      <Confirmation
        team={team}
        userId={userId}
        choice={choice}
        member={choice.memberId === undefined ? undefined : list.find((m) => m.id === choice.memberId)}
        sending={sending}
        error={error}
        onCancel={() => {
          setChoice(null);
          setError("");
        }}
        onConfirm={(c) => void run(c)}
      />
    );
  }

  return (
    <div className="team-panel">
      <header className="team-header">
        <Avatar name={team.name} size={48} avatar={team.logo ?? null} decorative />
        <div className="team-title">
          <h3>{team.name}</h3>
          <p>{headerLine(team)}</p>
          {updated && (
            <p className="team-updated" role="status">
              Team updated
            </p>
          )}
        </div>
      </header>
      {!closed && (
        <>
          {admin && (
            <button
              type="button"
              className="button small"
              onClick={() => choose({ action: "rename", name: team.name, description: team.description ?? "" })}
            >
              Edit team
            </button>
          )}
          {team.invite_code && (
            <div className="invite-row">
              <button type="button" className="button small" onClick={() => void copy(team.invite_code ?? "")}>
                <Copy size={14} aria-hidden="true" /> Copy invite code
              </button>
              <code className="invite-code">{team.invite_code}</code>
              {result && <span className="copy-result">{result}</span>}
            </div>
          )}
          <section className="team-members" aria-label="Members">
            <h4>
              Members <span className="count">{list.length}</span>
            </h4>
            {members.isError ? (
              <button type="button" className="link-button" onClick={() => void members.refetch()}>
                Retry loading members
              </button>
            ) : members.data === undefined ? (
              <p className="work-note inline">Loading members…</p>
            ) : (
              <ul className="member-list">
                {list.map((m) => (
                  <MemberRow
                    key={m.id}
                    team={team}
                    member={m}
                    userId={userId}
                    admin={admin}
                    open={openRow === m.id}
                    onOpen={() => toggleRow(m.id)}
                    onChoose={(action) => choose({ action, memberId: m.id, memberName: m.name })}
                  />
                ))}
              </ul>
            )}
          </section>
        </>
      )}
      {admin && (
        <section className="team-access" aria-label="Team access">
          <h4>Team access</h4>
          <div className="button-row">
            <button type="button" className="button small" onClick={() => choose({ action: closed ? "reopen" : "close" })}>
              {closed ? "Reopen team" : "Close team"}
            </button>
            <button type="button" className="button small danger-text" onClick={() => choose({ action: "delete", typedName: "" })}>
              Delete team
            </button>
          </div>
        </section>
      )}
    </div>
  );
}
