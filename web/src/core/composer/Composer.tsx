import { useQueryClient } from "@tanstack/react-query";
import {
  Bold, Code, Eye, Heading, Italic, List, ListOrdered, Quote, SendHorizontal, Smile, Strikethrough,
} from "lucide-react";
import { memo, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { queryKeys, ServiceApi } from "../api";
import { MessageMarkdown } from "../render";
import { FORMATS, toggleFormat, type FormatKind } from "./formatToggle";
import { composerKeyAction, isApplePlatform, prefersCoarsePointer } from "./keyboard";
import { TypingSignal } from "./typingSignal";
import "./Composer.css";

export const QUICK_EMOJI = ["👍", "❤️", "😂", "🎉", "😮", "🙏", "🥹", "😍", "✨", "🤝", "🙌", "🫶", "👀"] as const;

const ICONS: Record<FormatKind, typeof Bold> = {
  bold: Bold, italic: Italic, strike: Strikethrough, code: Code,
  bullets: List, numbered: ListOrdered, quote: Quote, heading: Heading,
};

type Mode = "none" | "format" | "preview" | "emoji";

export interface ComposerProps {
  thread: { id: string; bot: boolean; name: string };
  scope: string;
  disabled: boolean;
  send: (text: string) => void;
}

/**
 * The input box. Its draft lives here (and in the per-user cache), so typing never re-renders
 * the conversation around it.
 */
export const Composer = memo(function Composer({ thread, scope, disabled, send }: ComposerProps) {
  const client = useQueryClient();
  const draftKey = queryKeys.draft(scope);
  const [text, setText] = useState(() => client.getQueryData<string>(draftKey) ?? "");
  const [mode, setMode] = useState<Mode>("none");
  const area = useRef<HTMLTextAreaElement>(null);
  const pendingSelection = useRef<[number, number] | null>(null);
  const signal = useRef<TypingSignal | null>(null);

  useEffect(() => {
    if (thread.bot) return undefined;
    const typing = new TypingSignal((active) => ServiceApi.typing(thread.id, active));
    signal.current = typing;
    return () => {
      typing.leave();
      signal.current = null;
    };
  }, [thread.bot, thread.id]);

  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${el.scrollHeight}px`;
    if (pendingSelection.current) {
      const [start, end] = pendingSelection.current;
      pendingSelection.current = null;
      el.setSelectionRange(start, end);
    }
  }, [text]);

  const update = (next: string) => {
    setText(next);
    client.setQueryData(draftKey, next);
    signal.current?.changed(next);
  };

  const blank = text.trim() === "";

  const submit = () => {
    if (disabled || blank) return;
    send(text.trim());
    update("");
    setMode("none");
    area.current?.focus();
  };

  const applyFormat = (kind: FormatKind) => {
    const el = area.current;
    if (!el) return;
    const { selectionStart, selectionEnd } = el;
    const result = toggleFormat(text, kind, selectionStart, selectionEnd);
    if (!result) return;
    pendingSelection.current =
      selectionStart === selectionEnd ? [result.end, result.end] : [result.start, result.end];
    update(result.text);
    setMode((m) => (m === "preview" ? "preview" : "format"));
    el.focus();
  };

  const insertEmoji = (emoji: string) => {
    const el = area.current;
    const start = el?.selectionStart ?? text.length;
    const end = el?.selectionEnd ?? text.length;
    const next = text.slice(0, start) + emoji + text.slice(end);
    pendingSelection.current = [start + emoji.length, start + emoji.length];
    update(next);
    el?.focus();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    const action = composerKeyAction(event.nativeEvent, isApplePlatform(), prefersCoarsePointer());
    if (action === "none") return;
    event.preventDefault();
    if (action === "send") submit();
    else if (action === "bold" || action === "italic") applyFormat(action);
    else if (action === "escape" && mode !== "none") {
      setMode("none");
      area.current?.focus();
    }
  };

  const label = `${thread.bot ? "Ask" : "Message"} ${thread.name}`;
  const barOpen = mode === "format" || mode === "preview";
  const keepFocus = (e: { preventDefault: () => void }) => e.preventDefault();

  return (
    <div
      className="composer"
      onBlur={(e) => {
        if (mode === "emoji" && !e.currentTarget.contains(e.relatedTarget as Node | null)) setMode("none");
      }}
      onKeyDown={(e) => {
        if (e.key === "Escape" && mode !== "none" && e.target !== area.current) {
          e.preventDefault();
          setMode("none");
          area.current?.focus();
        }
      }}
    >
      {mode === "preview" && !blank && (
        <div className="composer-preview" role="region" aria-label="Message preview">
          <MessageMarkdown content={text} />
        </div>
      )}
      {barOpen && (
        <div className="composer-bar">
          <div role="group" aria-label="Formatting tools" className="composer-tools">
            {FORMATS.map(({ kind, label: name }) => {
              const Icon = ICONS[kind];
              return (
                <button
                  key={kind}
                  type="button"
                  aria-label={name}
                  title={name}
                  disabled={blank}
                  onMouseDown={keepFocus}
                  onClick={() => applyFormat(kind)}
                >
                  <Icon size={16} aria-hidden="true" />
                </button>
              );
            })}
          </div>
          <button
            type="button"
            aria-label="Preview formatting"
            title="Preview formatting"
            aria-pressed={mode === "preview"}
            disabled={blank}
            onMouseDown={keepFocus}
            onClick={() => setMode((m) => (m === "preview" ? "format" : "preview"))}
          >
            <Eye size={16} aria-hidden="true" />
          </button>
        </div>
      )}
      {mode === "emoji" && (
        <div className="composer-emoji" role="group" aria-label="Quick emoji">
          {QUICK_EMOJI.map((emoji) => (
            <button key={emoji} type="button" onMouseDown={keepFocus} onClick={() => insertEmoji(emoji)}>
              {emoji}
            </button>
          ))}
        </div>
      )}
      <div className="composer-row">
        <button
          type="button"
          className="composer-toggle"
          aria-label="Format message"
          title="Format message"
          aria-pressed={barOpen}
          onMouseDown={keepFocus}
          onClick={() => {
            setMode((m) => (m === "format" || m === "preview" ? "none" : "format"));
            area.current?.focus();
          }}
        >
          <span aria-hidden="true">Aa</span>
        </button>
        <textarea
          ref={area}
          rows={1}
          value={text}
          placeholder={label}
          aria-label={label}
          onChange={(e) => update(e.target.value)}
          onKeyDown={onKeyDown}
        />
        <button
          type="button"
          className="composer-toggle"
          aria-label="Quick emoji"
          title="Quick emoji"
          aria-pressed={mode === "emoji"}
          onMouseDown={keepFocus}
          onClick={() => setMode((m) => (m === "emoji" ? "none" : "emoji"))}
        >
          <Smile size={18} aria-hidden="true" />
        </button>
        <button type="button" className="composer-send" aria-label="Send" title="Send" disabled={disabled || blank} onClick={submit}>
          <SendHorizontal size={18} aria-hidden="true" />
        </button>
      </div>
    </div>
  );
});
