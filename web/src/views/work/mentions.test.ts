import { describe, expect, it } from "vitest";
import {
  detectMention,
  EMPTY_DRAFT,
  insertAtSign,
  insertMention,
  reanchorTags,
  serializeDraft,
  type MentionCandidate,
  type MentionDraft,
} from "./mentions";

const draft = (value: string, tags: MentionDraft["tags"] = []): MentionDraft => ({ value, tags });
const ann: MentionCandidate = { id: "u-ann", name: "Ann Lee", username: "ann" };
const atlas: MentionCandidate = { id: "b-atlas", name: "Atlas", bot_scope: "team" };
const everyone: MentionCandidate = { id: "everyone", name: "everyone", username: "everyone" };

describe("detectMention", () => {
  it.each([
    ["hello @ann", "ann"],
    ["(@ann", "ann"],
    ["[@ann", "ann"],
    ["@", ""],
    ["@ann lee", "ann lee"],
    ["x @ann ", "ann"],
    ["mail a@b", null],
    ["@ann, x", null],
    ["@ann\nx", null],
    ["@ann) x", null],
    ["hi!@ann", null],
    ["no mention", null],
  ])("%j at the end → %j", (text, query) => {
    const found = detectMention(draft(text), text.length);
    expect(found?.query ?? null).toBe(query);
  });

  it("reaches an @ 81 positions back (an 80-unit query) but not 82", () => {
    const at81 = `@${"a".repeat(80)}`;
    expect(detectMention(draft(at81), at81.length)).toEqual({ start: 0, query: "a".repeat(80) });
    const at82 = `@${"a".repeat(81)}`;
    expect(detectMention(draft(at82), at82.length)).toBeNull();
  });

  it("works from the caret, not the end, and stays off without a caret", () => {
    expect(detectMention(draft("@ann and more"), 4)).toEqual({ start: 0, query: "ann" });
    expect(detectMention(draft("@ann"), null)).toBeNull();
  });

  it("does not reopen a tag already inserted", () => {
    const tagged = draft("@ann x", [{ start: 0, text: "@ann", user_id: "u-ann" }]);
    expect(detectMention(tagged, 4)).toBeNull();
  });
});

describe("insertMention", () => {
  it("replaces the query with the handle, a space and a tag; the caret follows the space", () => {
    expect(insertMention(draft("hi @an rest"), 6, ann)).toEqual({
      draft: { value: "hi @ann  rest", tags: [{ start: 3, text: "@ann", user_id: "u-ann" }] },
      caret: 8,
    });
  });

  it("tags a bot by agent_id and a candidate without username by its name", () => {
    expect(insertMention(draft("@at"), 3, atlas)?.draft).toEqual({
      value: "@Atlas ",
      tags: [{ start: 0, text: "@Atlas", agent_id: "b-atlas" }],
    });
  });

  it("inserts everyone's handle without a tag", () => {
    expect(insertMention(draft("@ev"), 3, everyone)?.draft).toEqual({ value: "@everyone ", tags: [] });
  });

  it("does nothing when no mention is typed", () => {
    expect(insertMention(draft("plain"), 5, ann)).toBeNull();
  });

  it("keeps earlier tags and counts an emoji before a tag as two units", () => {
    const first = insertMention(draft("🙂 @an"), 6, ann);
    expect(first?.draft.tags).toEqual([{ start: 3, text: "@ann", user_id: "u-ann" }]);
    const typed = { value: `${first!.draft.value}@at`, tags: first!.draft.tags };
    const second = insertMention(typed, typed.value.length, atlas);
    expect(second?.draft).toEqual({
      value: "🙂 @ann @Atlas ",
      tags: [
        { start: 3, text: "@ann", user_id: "u-ann" },
        { start: 8, text: "@Atlas", agent_id: "b-atlas" },
      ],
    });
    expect(serializeDraft(second!.draft).selected_mentions.map((t) => t.start)).toEqual([3, 8]);
  });
});

describe("reanchorTags", () => {
  const tagged = draft("hi @ann ok", [{ start: 3, text: "@ann", user_id: "u-ann" }]);

  it.each([
    ["a letter typed in place of the space after it", "hi @annx ok", []],
    ["text inserted before it", "oh hi @ann ok", [{ start: 6, text: "@ann", user_id: "u-ann" }]],
    ["a character deleted inside it", "hi @an ok", []],
    ["text changed after it", "hi @ann okay", [{ start: 3, text: "@ann", user_id: "u-ann" }]],
    ["a letter glued before it", "hix@ann ok", []],
    ["everything removed", "", []],
  ])("%s", (_what, next, tags) => {
    expect(reanchorTags(tagged, next)).toEqual(tags);
  });

  it("keeps the same list when nothing changed", () => {
    expect(reanchorTags(tagged, tagged.value)).toBe(tagged.tags);
  });
});

describe("serializeDraft", () => {
  it("trims the text and moves every tag back by the leading whitespace", () => {
    const d = draft("  @ann and @Atlas  ", [
      { start: 2, text: "@ann", user_id: "u-ann" },
      { start: 11, text: "@Atlas", agent_id: "b-atlas" },
    ]);
    expect(serializeDraft(d)).toEqual({
      content: "@ann and @Atlas",
      selected_mentions: [
        { start: 0, text: "@ann", user_id: "u-ann" },
        { start: 9, text: "@Atlas", agent_id: "b-atlas" },
      ],
    });
    expect(serializeDraft(EMPTY_DRAFT)).toEqual({ content: "", selected_mentions: [] });
  });
});

describe("the @ button", () => {
  it.each([
    ["", 0, 0, "@", 1],
    ["hello", 5, 5, "hello @", 7],
    ["hello ", 6, 6, "hello @", 7],
    ["say hi", 4, 6, "say @", 5],
  ])("%j [%i, %i] → %j", (value, from, to, next, caret) => {
    const edit = insertAtSign(draft(value), from, to);
    expect(edit.draft.value).toBe(next);
    expect(edit.caret).toBe(caret);
    expect(detectMention(edit.draft, edit.caret)).toEqual({ start: caret - 1, query: "" });
  });
});
