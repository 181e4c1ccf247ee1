import { describe, expect, it } from "vitest";
import { ApiError } from "../../core/api";
import { botCounter, canSend, draftMessage, likeState, pickPhotos } from "./composerRules";
import { ClientRefusal, feedErrorText, runnerErrorText } from "./errors";
import type { MentionTag } from "./mentions";

const bot = (i: number): MentionTag => ({ start: 0, text: `@b${i}`, agent_id: `b${i}` });
const person = (i: number): MentionTag => ({ start: 0, text: `@p${i}`, user_id: `p${i}` });
const tags = (n: number, make: (i: number) => MentionTag) => Array.from({ length: n }, (_, i) => make(i));

describe("composer checks, in order", () => {
  it.each([
    ["5,000 units after trimming", `  ${"x".repeat(5000)}  `, [], ""],
    ["5,001 units", "x".repeat(5001), [], "Use up to 5,000 characters."],
    ["length first, then bots", "x".repeat(5001), tags(4, bot), "Use up to 5,000 characters."],
    ["three bots", "hi", tags(3, bot), ""],
    ["four bots", "hi", tags(4, bot), "Tag up to three bots."],
    ["one bot tagged twice", "hi", [bot(1), bot(1), bot(1), bot(1)], ""],
    ["bots before the tag count", "hi", [...tags(4, bot), ...tags(17, person)], "Tag up to three bots."],
    ["20 tags", "hi", tags(20, person), ""],
    ["21 tags, bots included", "hi", [...tags(2, bot), ...tags(19, person)], "Tag up to 20 people."],
  ])("%s", (_what, value, list, message) => {
    expect(draftMessage({ value, tags: list })).toBe(message);
  });

  it("counts tagged bots", () => {
    expect(botCounter({ value: "", tags: [] })).toBe("");
    expect(botCounter({ value: "", tags: [bot(1), person(1)] })).toBe("1 bot tagged");
    expect(botCounter({ value: "", tags: tags(3, bot) })).toBe("3 bots tagged");
  });

  it.each([
    ["", 0, "", false, false],
    ["  ", 0, "", false, false],
    ["", 1, "", false, true],
    ["hi", 0, "", false, true],
    ["hi", 0, "Tag up to three bots.", false, false],
    ["hi", 0, "", true, false],
  ])("send %j with %i photos, message %j, sending %s → %s", (value, photos, message, sending, ok) => {
    expect(canSend({ value, tags: [] }, photos, message, sending)).toBe(ok);
  });
});

describe("photo picking", () => {
  const png = (size = 1000) => ({ type: "image/png", size, name: "a.png" });
  const MiB = 1024 * 1024;
  it.each([
    ["five at once with none chosen", [], [png(), png(), png(), png(), png()], 0, "Choose up to four photos."],
    ["two more with three chosen", [png(), png(), png()], [png(), png()], 3, "Choose up to four photos."],
    ["four at once", [], [png(), png(), png(), png()], 4, ""],
    ["one after three", [png(), png(), png()], [png()], 4, ""],
    ["a 9 MiB photo", [], [png(9 * MiB)], 0, "Use JPG, PNG, WebP or GIF files up to 8 MB each."],
    ["exactly 8 MiB", [], [png(8 * MiB)], 1, ""],
    ["an SVG among good ones", [png()], [png(), { type: "image/svg+xml", size: 10, name: "x.svg" }], 1, "Use JPG, PNG, WebP or GIF files up to 8 MB each."],
    ["every accepted type", [], ["image/jpeg", "image/png", "image/webp", "image/gif"].map((type) => ({ type, size: 5, name: "f" })), 4, ""],
  ])("%s", (_what, current, chosen, count, message) => {
    const pick = pickPhotos(current, chosen);
    expect(pick.photos).toHaveLength(count);
    expect(pick.message).toBe(message);
  });

  it("adds new photos after the ones already chosen", () => {
    const a = png(1), b = png(2), c = png(3);
    expect(pickPhotos([a], [b, c]).photos).toEqual([a, b, c]);
  });
});

describe("like button", () => {
  it.each([
    [{ likes_count: 3, viewer_has_liked: false }, null, false, 3],
    [{ likes_count: 3, viewer_has_liked: false }, true, true, 4],
    [{ likes_count: 3, viewer_has_liked: true }, false, false, 2],
    [{ likes_count: 3, viewer_has_liked: true }, true, true, 3],
    [{ likes_count: 0, viewer_has_liked: true }, false, false, 0],
    [{}, true, true, 1],
  ])("%j with %j shows liked %s and %i", (post, requested, liked, count) => {
    const state = likeState(post, requested);
    expect(state).toMatchObject({ liked, count });
    expect(state.label).toBe(`${liked ? "Unlike post" : "Like post"}, ${count}`);
  });
});

describe("error texts", () => {
  it("shows the service's message, else the screen's own text", () => {
    expect(feedErrorText(new ApiError(403, "Only the author or a team admin can delete this post."))).toBe(
      "Only the author or a team admin can delete this post.",
    );
    expect(feedErrorText(new TypeError("Failed to fetch"))).toBe("Couldn’t confirm this change. Check your connection.");
    expect(feedErrorText(new Error("Choose a nonempty file up to 8 MB."))).toBe("Couldn’t confirm this change. Check your connection.");
    expect(runnerErrorText(new ApiError(409, "Someone changed this task meanwhile."))).toBe("Someone changed this task meanwhile.");
    expect(runnerErrorText(new ApiError(500, ""))).toBe("Couldn’t save changes. Try again.");
    expect(runnerErrorText(new TypeError("Failed to fetch"))).toBe("Couldn’t save changes. Try again.");
    expect(runnerErrorText(new ClientRefusal("Enter the exact team name."))).toBe("Enter the exact team name.");
  });
});
