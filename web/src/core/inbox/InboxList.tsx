import { Hash, Lock, MessageSquarePlus, MoreHorizontal, Pin, Search, SlidersHorizontal, Users } from "lucide-react";
import { memo, useCallback, useEffect, useRef, useState } from "react";
import { useStartChat } from "../newchat/startChat";
import { Avatar } from "../shell";
import type { InboxListProps } from "../shell/slots";
import { entryKey, selectionKey } from "./entryKeys";
import { listItems, openDecision, type InboxFilter, type InboxModel } from "./inboxModel";
import type { InboxEntry } from "./inboxTypes";
import { rowTime } from "./labels";
import { onScrollTop } from "./listEvents";
import { useInboxModel } from "./useInboxModel";
import "./InboxList.css";

const APPLE = typeof navigator !== "undefined" && /Mac|iPhone|iPad|iPod/.test(navigator.platform || navigator.userAgent);

/** The Messages list: search, filter, My Bot, pins and every conversation and bot. */
export function InboxList(props: InboxListProps) {
  const { inbox, userId, workspaces, search, filter, selected } = props;
  const { model, record, pins } = useInboxModel(inbox, userId, workspaces);
  const chat = useStartChat(props);
  const listRef = useRef<HTMLDivElement>(null);
  const currentFilter = filter as InboxFilter;
  // The nod plays once, on the shell's first display of the list, and only when My Bot is there.
  const [nodding, setNodding] = useState(props.greet && model.pinned !== undefined);
  const { greet, greeted } = props;
  // Only the first display takes the greeting.
  const firstDisplay = useRef({ greet, greeted });
  useEffect(() => {
    if (firstDisplay.current.greet) firstDisplay.current.greeted();
  }, []);
  const nodded = useCallback(() => setNodding(false), []);

  useEffect(() => {
    listRef.current?.scrollTo?.({ top: 0 });
  }, [search, filter]);
  useEffect(() => onScrollTop(() => listRef.current?.scrollTo?.({ top: 0 })), []);

  const items = listItems(model, { filter: currentFilter, search, pins: pins.pins, folders: pins.folders });
  const searching = search.trim() !== "";

  const open = (entry: InboxEntry, group: readonly InboxEntry[]) => {
    const decision = openDecision(entry, group, pins.folders, record.contacts);
    if (decision.kind === "options") props.openDialog({ entry });
    else if (decision.kind === "start") void chat.start(decision.peer);
    else {
      props.select(decision.key);
      props.openDialog(null);
    }
  };

  const openOptions = (entry: InboxEntry) => {
    if (model.pinned && entry.bot && entry.id === model.pinned.id) props.openDialog("pins");
    else props.openDialog({ entry });
  };

  const people = items.some((item) => !item[0]?.bot && !item[0]?.channel);

  return (
    <div className="inbox">
      <div className="inbox-tools">
        <label className="inbox-search">
          <Search size={16} aria-hidden="true" />
          <input
            ref={props.searchRef}
            type="search"
            placeholder="Search"
            aria-label="Search chats and bots"
            value={search}
            onChange={(e) => props.setSearch(e.target.value)}
            onKeyDown={(e) => {
              if (e.key !== "Enter") return;
              const first = items[0];
              if (first?.[0]) {
                e.preventDefault();
                open(first[0], first);
              }
            }}
          />
          {search === "" && <kbd className="inbox-hint">{APPLE ? "⌘" : "Ctrl "}K</kbd>}
        </label>
        <button
          type="button"
          className={`inbox-filter${filter !== "All" ? " active" : ""}`}
          aria-label={`Filter messages, ${filter}`}
          onClick={() => props.openDialog("filters")}
        >
          <SlidersHorizontal size={16} aria-hidden="true" />
          {filter !== "All" && <span>{filter}</span>}
        </button>
      </div>
      <div className="inbox-list" ref={listRef}>
        {pins.pinError && <div className="inbox-note error">{pins.pinError}</div>}
        {/* With a dialog open, the start-chat state shows in the dialog (or nowhere), not behind it. */}
        {!props.dialogOpen &&
          (props.startError ? (
            <div className="inbox-note error" role="alert">{props.startError}</div>
          ) : (
            chat.pending && <div className="inbox-note">Opening private chat…</div>
          ))}
        {props.stale && (
          <button type="button" className="inbox-note offline" onClick={props.refetchInbox}>
            Offline · Try again
          </button>
        )}
        {!model.pinned && !searching && (filter === "All" || filter === "Bots") && (
          <button type="button" className="inbox-row create" onClick={() => props.openDialog("bot")}>
            <Avatar name="Create your bot" bot size={44} decorative />
            <span className="inbox-row-text">
              <span className="inbox-row-name">Create your bot</span>
              <span className="inbox-row-preview">Start a private chat</span>
            </span>
          </button>
        )}
        {items.map((group) => (
          <InboxRow
            key={entryKey(group[0] as InboxEntry)}
            group={group}
            model={model}
            pinned={pins.pins.has(entryKey(group[0] as InboxEntry))}
            current={group.some((e) => selectionKey(e) === selected)}
            nod={nodding}
            onNodded={nodded}
            onOpen={open}
            onOptions={openOptions}
          />
        ))}
        {filter === "People" && !searching && !people && (
          <button type="button" className="inbox-note link" onClick={() => props.openDialog("new")}>
            Message someone
          </button>
        )}
        {(filter === "Archived chats" || filter === "Deleted chats") && !searching && items.length === 0 && (
          <div className="inbox-note">No {filter.toLowerCase()}</div>
        )}
        {searching && items.length === 0 && <div className="inbox-note">No matching chats or bots</div>}
        {filter === "Unread" && items.length === 0 && !searching && <div className="inbox-note">No unread messages</div>}
      </div>
      <button type="button" className="inbox-new" aria-label="New message" title="New message" onClick={() => props.openDialog("new")}>
        <MessageSquarePlus size={22} aria-hidden="true" />
      </button>
    </div>
  );
}

interface RowProps {
  group: InboxEntry[];
  model: InboxModel;
  pinned: boolean;
  current: boolean;
  nod: boolean;
  onNodded: () => void;
  onOpen: (entry: InboxEntry, group: readonly InboxEntry[]) => void;
  onOptions: (entry: InboxEntry) => void;
}

const InboxRow = memo(function InboxRow({ group, model, pinned, current, nod, onNodded, onOpen, onOptions }: RowProps) {
  const entry = group[0] as InboxEntry;
  const myBot = Boolean(model.pinned && entry.bot && entry.id === model.pinned.id);
  const tag = myBot ? (entry.time ? "My Bot" : "") : entry.bot || entry.channel ? entry.scope : "";
  const unread = group.reduce((sum, e) => sum + e.unread, 0);
  const preview = entry.historyOnly ? `${entry.scope} · ${entry.preview}` : entry.preview;
  const optionsLabel = myBot ? "My Bot options" : `Options for ${entry.name}${tag ? ` in ${tag}` : ""}`;
  return (
    <div className={`inbox-row${current ? " current" : ""}${unread > 0 ? " unread" : ""}`} aria-current={current ? "true" : undefined}>
      <button type="button" className="inbox-row-main" onClick={() => onOpen(entry, group)}>
        {/* The name is written beside it, so the avatar is not read out a second time. */}
        <span
          className={`inbox-avatar${myBot && nod ? " nod" : ""}`}
          aria-hidden="true"
          onAnimationEnd={myBot && nod ? onNodded : undefined}
        >
          {entry.channel ? (
            <span className="inbox-channel">
              <Hash size={20} />
            </span>
          ) : (
            <Avatar name={entry.name} bot={entry.bot} size={44} avatar={entry.avatar} decorative />
          )}
        </span>
        <span className="inbox-row-text">
          <span className="inbox-row-top">
            {(myBot || pinned) && <Pin size={12} className="inbox-pin" aria-label="Pinned" />}
            <span className="inbox-row-name">{entry.name}</span>
            {entry.bot && <span className="visually-hidden">AI assistant</span>}
            {entry.bot && entry.shared && <Users size={12} aria-label="Shared" />}
            {tag && <span className="inbox-tag">{tag}</span>}
            {entry.peer && <Lock size={11} className="inbox-lock" aria-hidden="true" />}
            <span className="inbox-time">{rowTime(entry.time)}</span>
          </span>
          <span className="inbox-row-bottom">
            <span className="inbox-row-preview">{preview}</span>
            {unread > 0 && <span className="inbox-badge">{unread}</span>}
          </span>
        </span>
      </button>
      <button type="button" className="inbox-row-options" aria-label={optionsLabel} onClick={() => onOptions(entry)}>
        <MoreHorizontal size={16} aria-hidden="true" />
      </button>
    </div>
  );
});
