// The team section of the Work view: heading, Code and Team settings, the feed tabs, the feed or
// the channels, and what the shell's Compose button opens on each tab.
import { Code2, Settings2 } from "lucide-react";
import { useState } from "react";
import type { WorkProps } from "../../../core/shell";
import { useTeamMembers } from "../useTeamMembers";
import { Channels } from "./Channels";
import { Feed } from "./Feed";
import type { FeedTab } from "./feedRules";
import { NewChannelSheet } from "./NewChannelSheet";
import { NewPostSheet } from "./NewPostSheet";

const TABS: Array<{ id: FeedTab; label: string }> = [
  { id: "all", label: "All" },
  { id: "posts", label: "Posts" },
  { id: "tasks", label: "Tasks" },
  { id: "channels", label: "Channels" },
];

export function TeamSection(props: WorkProps) {
  const { teamId, teamName, userId, personal } = props;
  const [tab, setTab] = useState<FeedTab>("all");
  const [focusId, setFocusId] = useState<string | null>(props.focusId);
  // The feed needs the members only to know whether the user leads a shared team.
  const members = useTeamMembers(teamId, !personal);
  const leader = personal || !!members.data?.some((m) => m.id === userId && m.role === "leader");
  const tabs = personal ? TABS.filter((t) => t.id !== "channels") : TABS;

  return (
    <div className="work-view">
      <div className="work-heading">
        <h2>{personal ? "Personal" : "Team"}</h2>
        <button type="button" className="button small" title="Open Code" onClick={props.openCode}>
          <Code2 size={16} aria-hidden="true" /> Code
        </button>
        {!personal && (
          <button type="button" className="icon-button" aria-label="Team settings" title="Team settings" onClick={props.settings}>
            <Settings2 size={18} aria-hidden="true" />
          </button>
        )}
      </div>
      <div className="work-tabs" role="tablist" aria-label="Feed filter">
        {tabs.map((t) => (
          <button key={t.id} type="button" role="tab" aria-selected={tab === t.id} className="work-tab" onClick={() => setTab(t.id)}>
            {t.label}
          </button>
        ))}
      </div>
      {tab === "channels" ? (
        <Channels inbox={props.inbox} teamId={teamId} openChannel={props.openChannel} />
      ) : (
        <Feed teamId={teamId} userId={userId} personal={personal} leader={leader} tab={tab} focusId={focusId} />
      )}
      {props.composing && tab !== "channels" && (
        <NewPostSheet
          teamId={teamId}
          teamName={teamName}
          personal={personal}
          close={props.onClose}
          posted={(post) => {
            props.onClose();
            if (post && post.comments_count !== 0) setFocusId(post.id);
            if (tab === "tasks") setTab("posts");
          }}
        />
      )}
      {props.composing && tab === "channels" && (
        <NewChannelSheet teamId={teamId} teamName={teamName} userId={userId} close={props.onClose} openChannel={props.openChannel} />
      )}
    </div>
  );
}
