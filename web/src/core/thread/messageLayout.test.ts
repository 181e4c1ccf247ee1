import { describe, expect, it } from "vitest";
import { layoutMessages } from "./messageLayout";

const base = new Date(2026, 11, 20, 9, 0, 0).getTime();
const at = (offsetMs: number) => new Date(base + offsetMs).toISOString();
const now = new Date(2026, 11, 20, 18, 0, 0);
const msg = (id: string, offsetMs: number, extra: { mine?: boolean; sender?: string } = {}) => ({
  id,
  createdAt: at(offsetMs),
  mine: extra.mine ?? false,
  sender: extra.sender ?? "Ann",
});

describe("day dividers and groups", () => {
  it.each([
    [119_000, [true, false]],
    [120_000, [true, true]],
  ])("two messages %i ms apart start groups %j", (gap, starts) => {
    const rows = layoutMessages([msg("a", 0), msg("b", gap)], { bot: false, conversationName: "Ann", now });
    expect(rows.map((r) => r.startsGroup)).toEqual(starts);
  });

  it("starts a group when the author or the mine flag changes, and names it by sender or conversation", () => {
    const rows = layoutMessages(
      [msg("a", 0), msg("b", 1000, { sender: "Bob" }), msg("c", 2000, { mine: true, sender: "" }), msg("d", 3000, { sender: "" })],
      { bot: false, conversationName: "general", now },
    );
    expect(rows.map((r) => [r.startsGroup, r.author])).toEqual([
      [true, "Ann"], [true, "Bob"], [true, "general"], [true, "general"],
    ]);
  });

  it("puts a divider before each new day, showing no Today divider in bot conversations", () => {
    const yesterday = -24 * 3600_000;
    const messages = [msg("a", yesterday), msg("b", yesterday + 1000), msg("c", 0), msg("d", 1000)];
    const person = layoutMessages(messages, { bot: false, conversationName: "Ann", now });
    const bot = layoutMessages(messages, { bot: true, conversationName: "Helper", now });
    const dateText = new Intl.DateTimeFormat(undefined, { dateStyle: "medium" }).format(new Date(base + yesterday));
    expect(person.map((r) => r.divider)).toEqual([dateText, undefined, "Today", undefined]);
    expect(bot.map((r) => r.divider)).toEqual([dateText, undefined, undefined, undefined]);
    expect(person[2]!.startsGroup).toBe(true);
    // Without the Today divider the bot's first message of today still starts a group by the time gap.
    expect(bot[2]!.startsGroup).toBe(true);
  });

  it("gives no divider to a message with an invalid time", () => {
    const rows = layoutMessages([{ id: "x", createdAt: "not a time", mine: false }], { bot: false, conversationName: "Ann", now });
    expect(rows[0]).toMatchObject({ startsGroup: true });
    expect(rows[0]!.divider).toBeUndefined();
  });
});
