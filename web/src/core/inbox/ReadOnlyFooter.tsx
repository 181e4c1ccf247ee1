import { useStartChat } from "../newchat/startChat";
import type { ShellControls } from "../shell/slots";
import { findGroup, openDecision } from "./inboxModel";
import type { InboxEntry } from "./inboxTypes";
import { selectionKey } from "./entryKeys";
import { useInboxModel } from "./useInboxModel";

/** Shown in place of the composer for a team conversation kept as history. */
export function ReadOnlyFooter({ entry, controls }: { entry: InboxEntry; controls: ShellControls }) {
  const { model, record, pins } = useInboxModel(controls.inbox, controls.userId, controls.workspaces);
  const chat = useStartChat(controls);
  const group = findGroup(model, selectionKey(entry)) ?? [entry];
  const hasDirect = group.some((e) => e.direct);
  const contact = record.contacts.some((c) => c.id === entry.peer);
  if (!hasDirect && !contact) return <p className="thread-readonly">This conversation is read-only.</p>;
  return (
    <div className="thread-readonly">
      <button
        type="button"
        className="button primary"
        disabled={chat.pending}
        onClick={() => {
          const decision = openDecision(entry, group, pins.folders, record.contacts);
          if (decision.kind === "start") void chat.start(decision.peer);
          else if (decision.kind === "select") controls.select(decision.key);
        }}
      >
        {chat.pending ? "Opening…" : "Continue in private chat"}
      </button>
      {controls.startError && !controls.dialogOpen && <p className="error" role="alert">{controls.startError}</p>}
    </div>
  );
}
