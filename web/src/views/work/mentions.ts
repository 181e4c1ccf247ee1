// The mention rules of every composer with mentions: finding the mention being typed, keeping
// tags right after any edit, inserting a chosen candidate and turning a draft into what is sent.
// Lengths and positions are UTF-16 code units, as the text field counts them.

export interface MentionTag {
  /** Offset of the "@" in the draft's value. */
  start: number;
  /** "@" and the chosen handle. */
  text: string;
  user_id?: string;
  agent_id?: string;
}

export interface MentionDraft {
  value: string;
  tags: MentionTag[];
}

export const EMPTY_DRAFT: MentionDraft = { value: "", tags: [] };

export interface MentionCandidate {
  id: string;
  name: string;
  username?: string | null;
  email?: string | null;
  avatar?: string | null;
  avatar_url?: string | null;
  /** Absent for people; "team" for a team bot; any other value for one of the user's own bots. */
  bot_scope?: string | null;
}

export interface DetectedMention {
  /** Position of the "@". */
  start: number;
  /** The text between the "@" and the caret, trimmed. */
  query: string;
}

/** The query may be at most 80 units long, so the "@" lies at most 81 positions before the caret. */
export const MAX_QUERY_REACH = 81;

const STOPS = new Set(["\n", "\r", ",", ";", "!", "?", "(", ")", "[", "]", "{", "}"]);
const OPENERS = new Set(["(", "[", "{"]);
const WHITESPACE = /\s/u;
const WORD_CHAR = /[\p{L}\p{N}_]/u;

/** Whether a mention may start right after this character (none: the start of the text). */
function startsMention(before: string | undefined): boolean {
  return before === undefined || WHITESPACE.test(before) || OPENERS.has(before);
}

/** The mention being typed at `caret`, or null. */
export function detectMention(draft: MentionDraft, caret: number | null): DetectedMention | null {
  if (caret === null) return null;
  const text = draft.value;
  for (let i = caret - 1; i >= 0 && caret - i <= MAX_QUERY_REACH; i--) {
    const c = text[i];
    if (c === "@" && startsMention(i === 0 ? undefined : text[i - 1])) {
      if (draft.tags.some((t) => t.start >= i && t.start < caret)) return null;
      return { start: i, query: text.slice(i + 1, caret).trim() };
    }
    if (c === undefined || STOPS.has(c)) return null;
  }
  return null;
}

/** The tags that still stand after the text changed to `next`, moved with the edit. */
export function reanchorTags(draft: MentionDraft, next: string): MentionTag[] {
  const old = draft.value;
  if (old === next || draft.tags.length === 0) return draft.tags;
  const n = Math.min(old.length, next.length);
  let prefix = 0;
  while (prefix < n && old[prefix] === next[prefix]) prefix++;
  let suffix = 0;
  while (suffix < n && old[old.length - 1 - suffix] === next[next.length - 1 - suffix]) suffix++;
  const editStart = Math.min(prefix, n - suffix);
  const editEnd = old.length - Math.min(suffix, n - prefix);
  const shift = next.length - old.length;
  const kept: MentionTag[] = [];
  for (const tag of draft.tags) {
    const end = tag.start + tag.text.length;
    if (tag.start < editEnd && end > editStart) continue;
    const start = tag.start >= editEnd ? tag.start + shift : tag.start;
    if (!next.startsWith(tag.text, start)) continue;
    if (!startsMention(start === 0 ? undefined : next[start - 1])) continue;
    const after = next[start + tag.text.length];
    if (after !== undefined && WORD_CHAR.test(after)) continue;
    kept.push(start === tag.start ? tag : { ...tag, start });
  }
  return kept;
}

/** "@" and the candidate's username, or its name when it has none. */
export function mentionHandle(candidate: MentionCandidate): string {
  return `@${candidate.username ? candidate.username : candidate.name}`;
}

export interface DraftEdit {
  draft: MentionDraft;
  caret: number;
}

/** Replaces the mention being typed with the candidate's handle and a space; null when none is typed. */
export function insertMention(draft: MentionDraft, caret: number | null, candidate: MentionCandidate): DraftEdit | null {
  const typed = detectMention(draft, caret);
  if (!typed || caret === null) return null;
  const handle = mentionHandle(candidate);
  const value = `${draft.value.slice(0, typed.start)}${handle} ${draft.value.slice(caret)}`;
  const tags = [...reanchorTags(draft, value)];
  if (candidate.id !== "everyone") {
    tags.push(
      candidate.bot_scope
        ? { start: typed.start, text: handle, agent_id: candidate.id }
        : { start: typed.start, text: handle, user_id: candidate.id },
    );
  }
  return { draft: { value, tags }, caret: typed.start + handle.length + 1 };
}

/** The "@" button: the selection becomes "@" (" @" after text that does not end in whitespace). */
export function insertAtSign(draft: MentionDraft, selectionStart: number, selectionEnd: number): DraftEdit {
  const before = draft.value.slice(0, selectionStart);
  const sign = before !== "" && !WHITESPACE.test(before[before.length - 1] ?? "") ? " @" : "@";
  const value = `${before}${sign}${draft.value.slice(selectionEnd)}`;
  return { draft: { value, tags: reanchorTags(draft, value) }, caret: selectionStart + sign.length };
}

export type SelectedMention = { start: number; text: string; user_id: string } | { start: number; text: string; agent_id: string };

export interface SerializedDraft {
  content: string;
  selected_mentions: SelectedMention[];
}

/** The text without surrounding whitespace, and the tags with their offsets in that text. */
export function serializeDraft(draft: MentionDraft): SerializedDraft {
  const content = draft.value.trim();
  const lead = draft.value.length - draft.value.trimStart().length;
  const selected_mentions = draft.tags.map((t): SelectedMention =>
    t.agent_id !== undefined
      ? { start: t.start - lead, text: t.text, agent_id: t.agent_id }
      : { start: t.start - lead, text: t.text, user_id: t.user_id ?? "" },
  );
  return { content, selected_mentions };
}
