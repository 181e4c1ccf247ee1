// "New channel": a name and the members to seat in it; the user is always included.
import { useQueryClient } from "@tanstack/react-query";
import { Check } from "lucide-react";
import { useState } from "react";
import { queryKeys } from "../../../core/api";
import { SheetDialog } from "../../../core/shell";
import { feedErrorText } from "../errors";
import type { TeamMember } from "../members";
import { useTeamMembers } from "../useTeamMembers";
import { WorkLoader } from "../WorkLoader";
import { createChannel, type Conversation } from "./feedApi";

export interface NewChannelSheetProps {
  teamId: string;
  teamName: string;
  userId: string;
  close: () => void;
  openChannel: (id: string) => void;
}

function ChannelForm({ members, ...props }: NewChannelSheetProps & { members: TeamMember[]; onCreating: (busy: boolean) => void }) {
  const cache = useQueryClient();
  const [name, setName] = useState("");
  const [chosen, setChosen] = useState<ReadonlySet<string>>(new Set());
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState("");
  const others = members.filter((m) => m.id !== props.userId);

  const create = async () => {
    if (name.trim() === "" || creating) return;
    setCreating(true);
    props.onCreating(true);
    setError("");
    try {
      const channel = await createChannel(props.teamId, name, [...chosen]);
      const inbox = queryKeys.inbox(props.userId);
      await cache.cancelQueries({ queryKey: inbox });
      cache.setQueryData(inbox, (old: unknown) => {
        if (!old || typeof old !== "object") return old;
        const record = old as { conversations?: Conversation[] };
        const rest = (record.conversations ?? []).filter((c) => c.id !== channel.id);
        return { ...record, conversations: [channel, ...rest] };
      });
      void cache.invalidateQueries({ queryKey: inbox });
      props.onCreating(false);
      props.close();
      props.openChannel(channel.id);
    } catch (failure) {
      setError(feedErrorText(failure));
      setCreating(false);
      props.onCreating(false);
    }
  };

  return (
    <form
      className="sheet-form"
      onSubmit={(event) => {
        event.preventDefault();
        void create();
      }}
    >
      <label className="field">
        Channel name
        <input value={name} onChange={(event) => setName(event.target.value)} maxLength={80} autoFocus disabled={creating} />
      </label>
      <p className="sheet-line">Participants in {props.teamName} · You’re included</p>
      <div className="toggle-list">
        {others.map((m) => {
          const on = chosen.has(m.id);
          return (
            <button
              key={m.id}
              type="button"
              className={on ? "toggle-chip on" : "toggle-chip"}
              aria-pressed={on}
              disabled={creating}
              onClick={() =>
                setChosen((s) => {
                  const next = new Set(s);
                  if (!next.delete(m.id)) next.add(m.id);
                  return next;
                })
              }
            >
              {on && <Check size={14} aria-hidden="true" />}
              {m.name}
            </button>
          );
        })}
      </div>
      {error && (
        <p className="work-error" role="alert">
          {error}
        </p>
      )}
      <div className="button-row end">
        <button type="submit" className="button primary" disabled={name.trim() === "" || creating}>
          {creating ? "Creating…" : "Create channel"}
        </button>
      </div>
    </form>
  );
}

export function NewChannelSheet(props: NewChannelSheetProps) {
  const members = useTeamMembers(props.teamId);
  const [creating, setCreating] = useState(false);
  return (
    <SheetDialog title="New channel" close={() => !creating && props.close()}>
      <WorkLoader query={members} loading="Loading participants…" failure="Couldn’t load participants.">
        {(list) => <ChannelForm {...props} members={list} onCreating={setCreating} />}
      </WorkLoader>
    </SheetDialog>
  );
}
