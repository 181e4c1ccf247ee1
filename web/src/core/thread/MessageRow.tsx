import { memo } from "react";
import { uploadOrigin, uploadPathPattern, type ChatMessage } from "../api";
import { isLargeEmoji, MessageMarkdown, MessageWidgets } from "../render";
import { Avatar } from "../shell";
import { RevealText } from "./RevealText";

export interface RowContext {
  bot: boolean;
  botName: string;
  botAvatar: string | undefined;
  /** The conversation id when widgets may be updated (people and channels, not read-only). */
  room: string | undefined;
  scope: string;
  onNavigate: ((kind: string, id: string) => void) | undefined;
  onOptions: (message: ChatMessage) => void;
}

interface Props {
  message: ChatMessage;
  divider: string | undefined;
  startsGroup: boolean;
  author: string;
  context: RowContext;
  /** For the last message: the text a live row last showed, to continue its reveal from. */
  revealFrom: string | undefined;
}

const shortTime = new Intl.DateTimeFormat(undefined, { timeStyle: "short" });

function timeText(iso: string): string {
  const date = new Date(iso);
  return Number.isNaN(date.getTime()) ? "" : shortTime.format(date);
}

function record(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === "object" ? (value as Record<string, unknown>) : {};
}

function Attachment({ value }: { value: unknown }) {
  const a = record(value);
  const url = typeof a.url === "string" ? a.url : "";
  const alt = typeof a.alt === "string" && a.alt ? a.alt : undefined;
  if (a.type === "image" || a.kind === "image") {
    if (uploadPathPattern.test(url)) {
      return <img className="thread-image" loading="lazy" src={uploadOrigin() + url} alt={alt ?? "Image attachment"} />;
    }
    return <div className="thread-attachment">{alt ?? "Image unavailable"}</div>;
  }
  const transcript = typeof a.transcript === "string" && a.transcript ? a.transcript : "Voice note";
  return <div className="thread-attachment">{transcript}</div>;
}

function Body({ message, revealFrom }: { message: ChatMessage; revealFrom: string | undefined }) {
  if (revealFrom !== undefined && message.content.startsWith(revealFrom)) {
    return <RevealText text={message.content} mode="final" initial={revealFrom} />;
  }
  return <MessageMarkdown content={message.content} />;
}

/** One message of the thread: open prose for a bot's reply, a bubble otherwise. */
// Props are the row's parts rather than the row record, so an unchanged message (kept by the
// query cache's structural sharing) is not redrawn when the list is laid out again.
export const MessageRow = memo(function MessageRow({ message, divider, startsGroup, author, context, revealFrom }: Props) {
  const row = { divider, startsGroup, author };
  const prose = context.bot && !message.mine;
  const large = !prose && message.attachments.length === 0 && message.widgets.length === 0 && isLargeEmoji(message.content);
  const pending = (message.actions ?? []).filter((a) => a.status === "pending");
  const time = timeText(message.createdAt);
  const options = (
    <button type="button" className="thread-options" aria-label="Message options" onClick={() => context.onOptions(message)} />
  );
  return (
    <div className={`thread-row${message.mine ? " mine" : ""}${row.startsGroup ? " starts" : ""}`} data-message-id={message.id}>
      {row.divider && (
        <div className="thread-divider" role="separator">
          <span>{row.divider}</span>
        </div>
      )}
      {row.startsGroup && prose && (
        <div className="thread-author">
          <Avatar name={context.botName} bot size={32} avatar={context.botAvatar} decorative />
          <span className="thread-author-name">{context.botName}</span>
          <time dateTime={message.createdAt}>{time}</time>
          {options}
        </div>
      )}
      {row.startsGroup && !prose && !message.mine && <div className="thread-author-name person">{row.author}</div>}
      <div className={`thread-body ${prose ? "thread-prose" : large ? "thread-large" : "thread-bubble"}`}>
        {message.content && <Body message={message} revealFrom={revealFrom} />}
        {message.attachments.map((a, i) => (
          <Attachment key={i} value={a} />
        ))}
        {pending.map((a) => (
          <div key={a.id} className="thread-approval">
            Awaiting approval · {typeof a.detail === "string" && a.detail ? a.detail : a.summary}
          </div>
        ))}
        {message.widgets.length > 0 && (
          <MessageWidgets
            widgets={message.widgets}
            room={context.room}
            messageId={message.id}
            scope={context.scope}
            onNavigate={prose ? context.onNavigate : undefined}
          />
        )}
      </div>
      {!(row.startsGroup && prose) && (
        <div className="thread-meta">
          <time dateTime={message.createdAt}>{time}</time>
          {options}
        </div>
      )}
    </div>
  );
});
