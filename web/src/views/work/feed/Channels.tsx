// The team's channels from the inbox, in inbox order; a click opens one in Messages.
import { Hash } from "lucide-react";
import type { InboxRecord } from "../../../core/inbox";
import { previewText } from "../../../core/render";

export function teamChannels(inbox: unknown, teamId: string) {
  const conversations = (inbox as Partial<InboxRecord> | undefined)?.conversations;
  return Array.isArray(conversations) ? conversations.filter((c) => c && c.team_id === teamId && c.type === "channel") : [];
}

export function Channels({ inbox, teamId, openChannel }: { inbox: unknown; teamId: string; openChannel: (id: string) => void }) {
  const channels = teamChannels(inbox, teamId);
  if (channels.length === 0) return <p className="work-note">No channels yet.</p>;
  return (
    <ul className="channel-list work-scroll">
      {channels.map((c) => {
        const last = c.last_message?.content ? previewText(c.last_message.content) : "";
        const unread = c.unread_count ?? 0;
        return (
          <li key={c.id}>
            <button type="button" className="channel-row" onClick={() => openChannel(c.id)}>
              <Hash size={18} aria-hidden="true" />
              <span className="channel-text">
                <span className="channel-name">{c.name ?? ""}</span>
                <span className="channel-preview">{last || "No messages yet"}</span>
              </span>
              {unread > 0 && <span className="channel-unread">{unread} new</span>}
            </button>
          </li>
        );
      })}
    </ul>
  );
}
