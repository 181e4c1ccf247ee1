import { useMutation, useQueryClient } from "@tanstack/react-query";
import { ArrowDown, ArrowLeft, Hash, History, Search, UserPen, X } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { isApiError, queryKeys, ServiceApi, threadScope, type ChatMessage } from "../api";
import { Composer } from "../composer/Composer";
import type { InboxEntry } from "../inbox/inboxTypes";
import { ReadOnlyFooter } from "../inbox/ReadOnlyFooter";
import type { ConversationThreadProps as ConversationThreadSlotProps } from "../shell/slots";
import { isLargeEmoji, MessageMarkdown } from "../render";
import { Avatar } from "../shell";
import { LiveReplyRow } from "./LiveReplyRow";
import { layoutMessages } from "./messageLayout";
import { MessageOptionsSheet } from "./MessageOptionsSheet";
import type { RowContext } from "./MessageRow";
import { replyArrived, trackReply, type ReplyAnchor } from "./replyTracking";
import { makeRequestId } from "./requestId";
import { runSend, type Outgoing } from "./sendFlow";
import { ThreadList, type SavedAnchor } from "./ThreadList";
import { useCacheCell } from "./useCacheCell";
import { useActivity, useThreadMessages, type ThreadPages } from "./useThreadData";
import { usePageVisible } from "./usePageVisible";
import "./ConversationThread.css";

export type ConversationThreadProps = ConversationThreadSlotProps;

/** Readies what a conversation's first draw needs, for the shell to run while it is idle. */
export { warmUpMarkdown as warmUp } from "../render";

const AWAY_PX = 70;

function useOnline(): boolean {
  const [online, setOnline] = useState(() => (typeof navigator === "undefined" ? true : navigator.onLine));
  useEffect(() => {
    const update = () => setOnline(navigator.onLine);
    window.addEventListener("online", update);
    window.addEventListener("offline", update);
    return () => {
      window.removeEventListener("online", update);
      window.removeEventListener("offline", update);
    };
  }, []);
  return online;
}

/** One conversation: history pages, live bot replies, the outgoing message and the composer. */
export function ConversationThread(props: ConversationThreadProps) {
  const entry = props.entry as unknown as InboxEntry;
  const { userId, onSent } = props;
  const teamId = entry.teamId;
  const client = useQueryClient();
  const scope = useMemo(() => threadScope(userId, teamId, entry.bot, entry.id), [userId, teamId, entry.bot, entry.id]);
  const identity = useMemo(() => ({ entry, userId, scope }), [entry, userId, scope]);
  const ownBot = entry.bot && !entry.shared;
  const readOnly = entry.historyOnly;
  const { query, messages, typing } = useThreadMessages(identity);
  const activity = useActivity(identity);
  const turns = useMemo(() => (ownBot ? (activity.data ?? []) : []), [ownBot, activity.data]);
  const running = turns.length > 0;
  const [outgoing, setOutgoing, getOutgoing] = useCacheCell<Outgoing>(queryKeys.outgoing(scope));
  const anchor = useRef<ReplyAnchor>(undefined);
  const frames = useRef(new Map<string, string>());
  const [, forceAnchorRender] = useState(0);
  const [awaitingReply, setAwaitingReply] = useState(false);
  const [stopFailed, setStopFailed] = useState(false);
  const [search, setSearch] = useState<string | undefined>(undefined);
  const [away, setAway] = useState(false);
  const awayRef = useRef(false);
  const [optionsFor, setOptionsFor] = useState<ChatMessage | undefined>(undefined);
  const online = useOnline();
  const visible = usePageVisible();
  const scroller = useRef<HTMLDivElement>(null);
  const savedAnchor = useRef<SavedAnchor | null>(null);

  const last = messages[messages.length - 1];
  const arrived = entry.bot && replyArrived(anchor.current, messages);

  // Reply tracking after each change of the last message, its mine flag or the running state.
  const wasRunning = useRef(false);
  useEffect(() => {
    if (!entry.bot) return;
    const result = trackReply({ anchor: anchor.current, messages, running, wasRunning: wasRunning.current });
    wasRunning.current = running;
    if (result.kind === "clear") {
      anchor.current = undefined;
      frames.current.clear();
      setAwaitingReply(false);
      forceAnchorRender((n) => n + 1);
    } else if (result.kind === "set") {
      anchor.current = result.anchor;
      forceAnchorRender((n) => n + 1);
    }
    if (running) setAwaitingReply(false);
    if (!running) setStopFailed(false);
    // messages is read for its last entry only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [entry.bot, last?.id, last?.mine, running]);

  const sending = useMutation({
    mutationFn: ({ content, requestId }: { content: string; requestId: string }) =>
      runSend<ChatMessage>(
        {
          bot: entry.bot,
          lastMessageId: () => {
            const pages = client.getQueryData<ThreadPages>(queryKeys.thread(scope));
            const newest = pages?.pages[0]?.messages;
            return newest?.[newest.length - 1]?.id ?? null;
          },
          setAnchor: (value) => {
            anchor.current = value;
            forceAnchorRender((n) => n + 1);
          },
          clearFrames: () => frames.current.clear(),
          getOutgoing,
          setOutgoing,
          send: (content, requestId) => ServiceApi.send(entry, content, requestId),
          appendToNewestPage: (added) =>
            client.setQueryData<ThreadPages>(queryKeys.thread(scope), (data) => {
              if (!data || data.pages.length === 0) return data;
              const [newest, ...older] = data.pages;
              if (!newest) return data;
              const known = new Set(newest.messages.map((m) => m.id));
              const fresh = added.filter((m) => !known.has(m.id));
              return { ...data, pages: [{ ...newest, messages: [...newest.messages, ...fresh] }, ...older] };
            }),
          refetchMessages: () => client.refetchQueries({ queryKey: queryKeys.thread(scope), exact: true }),
          refetchActivity: async () => {
            if (!ownBot) return 0;
            await client.refetchQueries({ queryKey: queryKeys.activity(scope), exact: true });
            return (client.getQueryData<unknown[]>(queryKeys.activity(scope)) ?? []).length;
          },
          onSent: () => {
            // A bot that answered within the send has already cleared the anchor: nothing to await.
            const newest = client.getQueryData<ThreadPages>(queryKeys.thread(scope))?.pages[0]?.messages ?? [];
            if (entry.bot && anchor.current !== undefined && !replyArrived(anchor.current, newest)) setAwaitingReply(true);
            onSent();
          },
        },
        content,
        requestId,
      ),
    networkMode: "always",
  });

  const send = useCallback(
    (text: string) => {
      setSearch(undefined);
      awayRef.current = false;
      setAway(false);
      sending.mutate({ content: text, requestId: makeRequestId() });
    },
    [sending],
  );

  const retry = () => {
    if (!outgoing) return;
    sending.mutate({ content: outgoing.content, requestId: outgoing.requestId });
  };

  // Read marks for people and channels, while the reader is at the bottom of a visible page.
  useEffect(() => {
    if (entry.bot || !last || away || search !== undefined || !visible) return;
    ServiceApi.markRead(entry.id, last.id).then(
      () => client.invalidateQueries({ queryKey: queryKeys.inbox(userId) }),
      () => undefined,
    );
  }, [entry.bot, entry.id, last?.id, away, search, visible, client, userId]);

  const searching = search !== undefined && search !== "";
  const shown = useMemo(() => {
    if (!searching) return messages;
    const needle = (search ?? "").toLocaleLowerCase();
    return messages.filter((m) => m.content.toLocaleLowerCase().includes(needle));
  }, [messages, search, searching]);
  const rows = useMemo(
    () => layoutMessages(shown, { bot: entry.bot, conversationName: entry.name }),
    [shown, entry.bot, entry.name],
  );

  const onOptions = useCallback((message: ChatMessage) => setOptionsFor(message), []);
  const context = useMemo<RowContext>(
    () => ({
      bot: entry.bot,
      botName: entry.name,
      botAvatar: entry.avatar,
      room: !entry.bot && !readOnly ? entry.id : undefined,
      scope,
      onNavigate: props.onNavigate,
      onOptions,
    }),
    [entry.bot, entry.name, entry.avatar, entry.id, readOnly, scope, props.onNavigate, onOptions],
  );
  const onFrame = useCallback((turnId: string, text: string) => frames.current.set(turnId, text), []);
  // A finished reply continues the live row's reveal from the text it last showed. The starting
  // text is taken once, so clearing the frame memory afterwards does not cut the reveal short.
  const revealStarts = useRef(new Map<string, string>());
  if (entry.bot && last && !last.mine && !revealStarts.current.has(last.id)) {
    const frame = frames.current.get(last.id);
    if (frame !== undefined) revealStarts.current.set(last.id, frame);
  }

  const knownIds = useMemo(() => new Set(messages.map((m) => m.id)), [messages]);
  const liveTurns = turns.filter((t) => !knownIds.has(t.id));

  const firstLoading = query.isPending;
  const unavailable =
    query.isError && !query.data && isApiError(query.error) && [401, 403, 404].includes(query.error.status);

  // The outgoing bubble is hidden once a bot's reply or the stored copy of the message shows.
  const showOutgoing =
    outgoing &&
    !readOnly &&
    !(entry.bot && !outgoing.failed && (arrived || (last?.mine && last.content === outgoing.content)));
  const percolating = entry.bot && awaitingReply && !running && !arrived && !outgoing?.failed;
  const composerDisabled = Boolean(outgoing) || running || sending.isPending || firstLoading;

  const scrollToBottom = useCallback(() => {
    const el = scroller.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, []);

  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    const isAway = el.scrollHeight - el.scrollTop - el.clientHeight > AWAY_PX;
    if (isAway !== awayRef.current) {
      awayRef.current = isAway;
      setAway(isAway);
    }
  };

  // Keep the view pinned to the bottom while the reader is there and nothing is searched.
  const liveText = liveTurns.map((t) => t.text.length).join(",");
  useLayoutEffect(() => {
    if (!awayRef.current && search === undefined && savedAnchor.current === null) scrollToBottom();
  }, [last?.id, outgoing, liveText, liveTurns.length, typing.join(","), firstLoading, search, scrollToBottom, percolating]);

  // While pinned, size changes (measured rows, pictures, the pane) keep the bottom in view.
  useEffect(() => {
    const el = scroller.current;
    const inner = el?.firstElementChild;
    if (!el || !inner || typeof ResizeObserver === "undefined") return undefined;
    const observer = new ResizeObserver(() => {
      if (!awayRef.current && search === undefined && savedAnchor.current === null) scrollToBottom();
    });
    observer.observe(el);
    observer.observe(inner);
    return () => observer.disconnect();
  }, [search, scrollToBottom]);

  const pageCount = query.data?.pages.length ?? 0;

  const loadEarlier = () => {
    const el = scroller.current;
    if (el) {
      const top = el.getBoundingClientRect().top;
      const bodies = Array.from(el.querySelectorAll<HTMLElement>("[data-message-id] .thread-body"));
      const first = bodies.find((b) => b.getBoundingClientRect().bottom > top);
      const id = first?.closest<HTMLElement>("[data-message-id]")?.dataset.messageId;
      if (first && id) savedAnchor.current = { id, offset: first.getBoundingClientRect().top - top };
    }
    void query.fetchNextPage();
  };

  useEffect(() => {
    if (searching) scroller.current?.scrollTo({ top: 0 });
  }, [search, searching]);

  const hide = useMutation({
    mutationFn: (message: ChatMessage) => ServiceApi.hideMessage(entry, message.id),
    networkMode: "always",
    onSuccess: async (_, message) => {
      await client.cancelQueries({ queryKey: queryKeys.thread(scope) });
      client.setQueryData<ThreadPages>(queryKeys.thread(scope), (data) =>
        data ? { ...data, pages: data.pages.map((p) => ({ ...p, messages: p.messages.filter((m) => m.id !== message.id) })) } : data,
      );
      setOptionsFor((open) => (open?.id === message.id ? undefined : open));
      void client.invalidateQueries({ queryKey: queryKeys.thread(scope) });
      void client.invalidateQueries({ queryKey: queryKeys.inbox(userId) });
    },
  });

  const head = (
    <div className="thread-head-items">
      {query.hasNextPage && (
        <button type="button" className="thread-earlier" disabled={query.isFetching} onClick={loadEarlier}>
          {query.isFetchingNextPage ? "Loading…" : "Earlier messages"}
        </button>
      )}
      {query.isError && !unavailable && (
        <div className="thread-error" role="alert">
          Couldn’t load messages.{" "}
          <button type="button" onClick={() => void query.refetch()}>
            Retry
          </button>
        </div>
      )}
      {firstLoading && <div className="thread-state">{online ? "Loading messages…" : "Offline"}</div>}
      {!firstLoading && !query.isError && shown.length === 0 && (
        <div className="thread-empty">
          {searching ? (
            "No matching messages"
          ) : (
            <>
              <Avatar name={entry.name} bot={entry.bot} size={76} avatar={entry.avatar} decorative />
              <div className="thread-empty-name">{entry.name}</div>
              <div>
                {readOnly ? "No earlier messages" : entry.bot ? "What would you like to work on?" : "Send the first message"}
              </div>
            </>
          )}
        </div>
      )}
    </div>
  );

  const tail = (
    <div className="thread-tail">
      {showOutgoing && outgoing && (
        <div className="thread-row mine">
          <div className={isLargeEmoji(outgoing.content) ? "thread-large" : "thread-bubble pending"}>
            <MessageMarkdown content={outgoing.content} />
          </div>
          {outgoing.failed ? (
            <div className="thread-failed" role="alert">
              {entry.bot ? "Delivery uncertain. Check before resending." : "Send unconfirmed."}{" "}
              <button type="button" disabled={running || sending.isPending} onClick={retry}>
                Retry
              </button>{" "}
              <button type="button" onClick={() => setOutgoing(undefined)}>
                Dismiss
              </button>
            </div>
          ) : (
            !entry.bot && <div className="thread-sending">Sending…</div>
          )}
        </div>
      )}
      {typing.length > 0 && (
        <div className="thread-typing">
          {typing.join(", ")} {typing.length === 1 ? "is" : "are"} typing…
        </div>
      )}
      {percolating && (
        <div className="thread-progress percolating">
          <span className="thread-dots" aria-hidden="true">
            <i />
            <i />
            <i />
          </span>
          <span>Percolating…</span>
        </div>
      )}
      {liveTurns.map((turn) => (
        <LiveReplyRow
          key={turn.id}
          turn={turn}
          botId={entry.id}
          botName={entry.name}
          botAvatar={entry.avatar}
          scope={scope}
          onFrame={onFrame}
          onStopFailed={setStopFailed}
        />
      ))}
      {stopFailed && running && <div className="thread-error">Couldn’t stop this reply.</div>}
      {ownBot && activity.isError && (
        <div className="thread-error">
          Couldn’t check progress.{" "}
          <button type="button" onClick={() => void activity.refetch()}>
            Retry
          </button>
        </div>
      )}
    </div>
  );

  return (
    <section className="thread" aria-label={entry.name}>
      <ThreadHeader
        entry={entry}
        search={search}
        setSearch={setSearch}
        onBack={props.onBack}
        onHistory={props.onHistory}
        onPersona={props.onPersona}
      />
      <div className="thread-scroll" ref={scroller} onScroll={onScroll}>
        {unavailable ? (
          <div className="thread-state">Conversation unavailable</div>
        ) : (
          <ThreadList
            // A fresh list once the first page is in, so that it can open at its end.
            key={firstLoading ? "loading" : "loaded"}
            startAtEnd={!away && search === undefined}
            scroller={scroller}
            rows={rows}
            lastId={searching ? undefined : last?.id}
            revealStarts={revealStarts}
            context={context}
            head={head}
            tail={tail}
            savedAnchor={savedAnchor}
            pageCount={pageCount}
            fetchingEarlier={query.isFetchingNextPage}
          />
        )}
      </div>
      {away && !unavailable && (
        <button type="button" className="thread-jump" onClick={() => { awayRef.current = false; setAway(false); scrollToBottom(); }}>
          <ArrowDown size={16} aria-hidden="true" /> Jump to latest message
        </button>
      )}
      {!unavailable &&
        (readOnly ? (
          <div className="thread-footer">
            <ReadOnlyFooter entry={entry} controls={props} />
          </div>
        ) : (
          <Composer thread={entry} scope={scope} disabled={composerDisabled} send={send} />
        ))}
      {optionsFor && (
        <MessageOptionsSheet
          message={optionsFor}
          pending={hide.isPending}
          failed={hide.isError && hide.variables?.id === optionsFor.id}
          onDelete={() => hide.mutate(optionsFor)}
          onClose={() => setOptionsFor(undefined)}
          onOpen={() => hide.reset()}
        />
      )}
    </section>
  );
}

interface HeaderProps {
  entry: InboxEntry;
  search: string | undefined;
  setSearch: (value: string | undefined) => void;
  onBack: () => void;
  onHistory?: (() => void) | undefined;
  onPersona?: (() => void) | undefined;
}

function ThreadHeader({ entry, search, setSearch, onBack, onHistory, onPersona }: HeaderProps) {
  const status = entry.status || (entry.bot ? "AI assistant" : "Direct message");
  return (
    <header className="thread-header">
      <button type="button" className="thread-back" aria-label="Back to messages" onClick={onBack}>
        <ArrowLeft size={20} aria-hidden="true" />
      </button>
      {search === undefined ? (
        <>
          {entry.channel ? (
            <span className="thread-channel" aria-hidden="true">
              <Hash size={20} />
            </span>
          ) : (
            <Avatar name={entry.name} bot={entry.bot} size={42} avatar={entry.avatar} decorative />
          )}
          <div className="thread-title">
            <h2>
              {entry.name}
              {entry.bot && <small> AI</small>}
            </h2>
            <div className="thread-status">{status}</div>
          </div>
          {onHistory && (
            <button type="button" className="icon-button" aria-label="Private chat and team history" title="Private chat and team history" onClick={onHistory}>
              <History size={18} aria-hidden="true" />
            </button>
          )}
          {onPersona && (
            <button type="button" className="icon-button" aria-label="Edit persona" title="Edit persona" onClick={onPersona}>
              <UserPen size={18} aria-hidden="true" />
            </button>
          )}
          <button type="button" className="icon-button" aria-label="Search this conversation" title="Search this conversation" onClick={() => setSearch("")}>
            <Search size={18} aria-hidden="true" />
          </button>
        </>
      ) : (
        <>
          <input
            className="thread-search"
            type="search"
            aria-label="Search loaded messages"
            placeholder="Search loaded messages"
            autoFocus
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Escape") {
                e.preventDefault();
                setSearch(undefined);
              }
            }}
          />
          <button type="button" className="icon-button" aria-label="Close search" onClick={() => setSearch(undefined)}>
            <X size={18} aria-hidden="true" />
          </button>
        </>
      )}
    </header>
  );
}
