// A text area with mentions: suggestions while an "@" mention is typed, the keys that drive them,
// and the "@" button. The draft's rules live in mentions.ts.
import { useQuery } from "@tanstack/react-query";
import { AtSign } from "lucide-react";
import { useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent, type RefObject } from "react";
import { Avatar } from "../../core/shell";
import { loadMentions, type MentionScope } from "./mentionApi";
import { detectMention, insertAtSign, insertMention, reanchorTags, type DraftEdit, type MentionCandidate, type MentionDraft } from "./mentions";
import { useDebounced } from "./useDebounced";

export const MENTION_DEBOUNCE_MS = 140;

export interface MentionComposerProps {
  teamId: string;
  scope: MentionScope;
  draft: MentionDraft;
  onDraft: (draft: MentionDraft) => void;
  label: string;
  placeholder: string;
  rows: number;
  disabled?: boolean;
  /** The "@" button's label; none: no button. */
  atLabel?: string;
  textareaRef?: RefObject<HTMLTextAreaElement | null>;
}

function subline(c: MentionCandidate): string {
  if (c.bot_scope) return c.bot_scope === "team" ? "Team bot" : "My bot";
  if (c.username) return `@${c.username}`;
  return c.email ?? "";
}

export function MentionComposer({ teamId, scope, draft, onDraft, label, placeholder, rows, disabled = false, atLabel, textareaRef }: MentionComposerProps) {
  const ownRef = useRef<HTMLTextAreaElement | null>(null);
  const ref = textareaRef ?? ownRef;
  const listId = useId();
  const [caret, setCaret] = useState<number | null>(null);
  const [highlight, setHighlight] = useState(0);
  const [dismissed, setDismissed] = useState<string | null>(null);
  const pendingCaret = useRef<number | null>(null);

  const active = scope !== "none" && !disabled;
  const typed = active ? detectMention(draft, caret) : null;
  const query = typed?.query ?? null;
  const settled = useDebounced(query, MENTION_DEBOUNCE_MS);
  const current = typed !== null && settled === query;
  const mentionId = typed ? `${typed.start}:${query}` : null;

  const candidates = useQuery({
    queryKey: ["mentions", teamId, scope, query ?? ""],
    queryFn: () => loadMentions(teamId, query ?? "", scope),
    enabled: current,
    retry: false,
    staleTime: 10_000,
    gcTime: 60_000,
  });
  const list = current && !candidates.isError ? (candidates.data ?? []) : [];
  const shown = current && !candidates.isError && list.length > 0 && dismissed !== mentionId;

  // A new query starts from the first suggestion.
  useEffect(() => setHighlight(0), [query]);

  // After an insertion the caret goes after the mention on the next frame.
  useLayoutEffect(() => {
    const at = pendingCaret.current;
    if (at === null) return undefined;
    pendingCaret.current = null;
    const frame = requestAnimationFrame(() => {
      const field = ref.current;
      if (!field) return;
      field.focus();
      field.setSelectionRange(at, at);
    });
    return () => cancelAnimationFrame(frame);
  });

  useEffect(() => {
    if (!shown) return;
    document.getElementById(`${listId}-${highlight}`)?.scrollIntoView?.({ block: "nearest" });
  }, [highlight, shown, listId]);

  const apply = (edit: DraftEdit) => {
    onDraft(edit.draft);
    setCaret(edit.caret);
    pendingCaret.current = edit.caret;
  };

  const choose = (candidate: MentionCandidate) => {
    const edit = insertMention(draft, caret, candidate);
    if (!edit) return;
    apply(edit);
    // The list closes after an insertion, also for "everyone", whose handle carries no tag and
    // so still reads as a mention being typed.
    const after = detectMention(edit.draft, edit.caret);
    setDismissed(after ? `${after.start}:${after.query}` : null);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.nativeEvent.isComposing || event.keyCode === 229) return;
    if (event.key === "Escape" && typed) {
      event.preventDefault();
      event.stopPropagation();
      setDismissed(mentionId);
      return;
    }
    if (!shown) return;
    if (event.key === "Enter" && !event.shiftKey) {
      const pick = list[highlight] ?? list[0];
      if (pick) {
        event.preventDefault();
        choose(pick);
      }
    } else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      const step = event.key === "ArrowDown" ? 1 : -1;
      setHighlight((h) => (h + step + list.length) % list.length);
    }
  };

  const readSelection = (field: HTMLTextAreaElement) =>
    setCaret(field.selectionStart === field.selectionEnd ? field.selectionStart : null);

  return (
    <div className="mention-composer">
      <div className="mention-field">
        <textarea
          ref={ref}
          aria-label={label}
          placeholder={placeholder}
          rows={rows}
          value={draft.value}
          disabled={disabled}
          aria-autocomplete={active ? "list" : undefined}
          aria-controls={shown ? listId : undefined}
          aria-activedescendant={shown ? `${listId}-${highlight}` : undefined}
          onChange={(event) => {
            const value = event.target.value;
            onDraft({ value, tags: reanchorTags(draft, value) });
            setCaret(event.target.selectionStart);
          }}
          onSelect={(event) => readSelection(event.currentTarget)}
          onKeyDown={onKeyDown}
        />
        {atLabel && scope !== "none" && (
          <button
            type="button"
            className="icon-button mention-at"
            aria-label={atLabel}
            title={atLabel}
            disabled={disabled}
            onMouseDown={(event) => event.preventDefault()}
            onClick={() => {
              const field = ref.current;
              const from = field?.selectionStart ?? draft.value.length;
              const to = field?.selectionEnd ?? from;
              apply(insertAtSign(draft, from, to));
              setDismissed(null);
            }}
          >
            <AtSign size={18} aria-hidden="true" />
          </button>
        )}
      </div>
      {shown && (
        <ul className="mention-list" role="listbox" id={listId} aria-label="Suggestions">
          {list.map((c, i) => (
            <li
              key={c.id}
              id={`${listId}-${i}`}
              role="option"
              aria-selected={i === highlight}
              className={i === highlight ? "mention-option highlighted" : "mention-option"}
              onMouseDown={(event) => event.preventDefault()}
              onClick={() => choose(c)}
            >
              <Avatar name={c.name} bot={!!c.bot_scope} size={28} avatar={c.bot_scope ? (c.avatar ?? null) : (c.avatar_url ?? c.avatar ?? null)} decorative />
              <span className="mention-option-text">
                <span className="mention-option-name">{c.name}</span>
                <span className="mention-option-sub">{subline(c)}</span>
              </span>
            </li>
          ))}
        </ul>
      )}
      {current && candidates.isError && (
        <div className="mention-failed" role="alert">
          <span>Couldn’t load mentions.</span>
          <button type="button" className="link-button" onClick={() => void candidates.refetch()}>
            Retry
          </button>
        </div>
      )}
    </div>
  );
}
