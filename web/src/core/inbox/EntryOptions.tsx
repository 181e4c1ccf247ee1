import { useStartChat } from "../newchat/startChat";
import type { EntryOptionsProps } from "../shell/slots";
import { entryKey, selectionKey } from "./entryKeys";
import type { InboxModel } from "./inboxModel";
import type { InboxEntry } from "./inboxTypes";
import { rowTime } from "./labels";
import { requestScrollTop } from "./listEvents";
import type { PinsStore } from "./pinsStore";
import { useInboxModel } from "./useInboxModel";

type Props = EntryOptionsProps;

function groupOf(model: InboxModel, key: string): InboxEntry[] | undefined {
  for (const group of model.groups) if (group[0] && entryKey(group[0]) === key) return group;
  const bot = model.bots.find((b) => entryKey(b) === key);
  return bot ? [bot] : undefined;
}

/** Archive and delete-for-me, offered only while the service keeps folders. */
export function FolderActions({ store, keyName, close }: { store: PinsStore; keyName: string; close: () => void }) {
  if (!store.snapshot.service) return null;
  return (
    <div className="sheet-group">
      <button type="button" className="sheet-option" onClick={() => { store.moveChat("archive", keyName); close(); }}>
        Archive
      </button>
      <button type="button" className="sheet-option danger" onClick={() => { store.moveChat("delete", keyName); close(); }}>
        Delete for me
      </button>
      <p className="hint">New messages bring chats back. You can also restore them from the Messages filter.</p>
    </div>
  );
}

/** The options of one inbox row (or one person's row with all their conversations). */
export function EntryOptions(props: Props) {
  const { userId, workspaces, inbox, close } = props;
  const { model, record, pins, store } = useInboxModel(inbox, userId, workspaces);
  const chat = useStartChat(props);
  const requested = props.entry as unknown as InboxEntry;
  const key = entryKey(requested);
  const group = groupOf(model, key);
  const entry = group?.[0];
  if (!group || !entry) return <p className="hint">This conversation is unavailable.</p>;

  if (pins.folders.has(key)) {
    return (
      <div className="sheet-group">
        <button type="button" className="sheet-option" onClick={() => { store.moveChat("restore", key); close(); }}>
          Move to inbox
        </button>
      </div>
    );
  }

  const pinned = pins.pins.has(key);
  const own = model.ownBots.some((b) => b.id === entry.id && entry.bot);
  const history = group.filter((e) => e.historyOnly);
  const direct = group.find((e) => e.direct);
  const contact = entry.peer !== undefined && record.contacts.some((c) => c.id === entry.peer);

  return (
    <div className="sheet-options">
      <div className="sheet-group">
        <button
          type="button"
          className="sheet-option"
          onClick={() => {
            store.changePin(pinned ? "unpin" : "pin", key);
            if (!pinned) requestScrollTop();
            close();
          }}
        >
          {pinned ? "Unpin" : "Pin to top"}
        </button>
        {own && (
          <button
            type="button"
            className="sheet-option"
            onClick={() => {
              store.changePin("primary", `bot:${entry.id}`);
              props.setSearch("");
              props.setFilter("All");
              close();
            }}
          >
            Set as My Bot
          </button>
        )}
      </div>
      {entry.peer && history.length > 0 && (
        <div className="sheet-group">
          {(direct || contact) && (
            <button
              type="button"
              className="sheet-option"
              disabled={chat.pending}
              onClick={() => {
                if (direct) {
                  props.select(selectionKey(direct));
                  close();
                } else if (entry.peer) void chat.start(entry.peer);
              }}
            >
              {chat.pending ? "Opening…" : "Private chat"}
            </button>
          )}
          {props.startError && <p className="error" role="alert">{props.startError}</p>}
          <p className="hint">Earlier team conversations stay in their original workspaces.</p>
          {history.map((h) => (
            <button
              key={h.id}
              type="button"
              className="sheet-option history"
              onClick={() => {
                props.select(selectionKey(h));
                close();
              }}
            >
              <span className="history-scope">{h.scope}</span>
              <span className="history-preview">{h.preview}</span>
              <span className="history-meta">{h.unread > 0 ? `${h.unread} new` : rowTime(h.time)}</span>
            </button>
          ))}
        </div>
      )}
      <FolderActions store={store} keyName={key} close={close} />
    </div>
  );
}
