import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { composerKeyAction } from "./keyboard";
import { TypingSignal } from "./typingSignal";

const key = (k: string, extra: Partial<Parameters<typeof composerKeyAction>[0]> = {}) => ({
  key: k, shiftKey: false, altKey: false, ctrlKey: false, metaKey: false, ...extra,
});

describe("composer keys", () => {
  it.each([
    ["Enter sends", key("Enter"), false, false, "send"],
    ["Shift+Enter is a line break", key("Enter", { shiftKey: true }), false, false, "none"],
    ["Enter while composing does nothing", key("Enter", { isComposing: true }), false, false, "none"],
    ["key code 229 counts as composing", key("Enter", { keyCode: 229 }), false, false, "none"],
    ["Enter on touch is a line break", key("Enter"), false, true, "none"],
    ["Command+Enter on touch sends", key("Enter", { metaKey: true }), true, true, "send"],
    ["Command+B on Apple is bold", key("b", { metaKey: true }), true, false, "bold"],
    ["Control+B on Apple is not", key("b", { ctrlKey: true }), true, false, "none"],
    ["Control+I elsewhere is italic", key("i", { ctrlKey: true }), false, false, "italic"],
    ["Control+Shift+B is not bold", key("B", { ctrlKey: true, shiftKey: true }), false, false, "none"],
    ["Control+Command+B elsewhere is not bold", key("b", { ctrlKey: true, metaKey: true }), false, false, "none"],
  ] as const)("%s", (_, event, apple, coarse, expected) => {
    expect(composerKeyAction(event, apple, coarse)).toBe(expected);
  });
});

describe("typing signal", () => {
  beforeEach(() => vi.useFakeTimers({ now: 50_000 }));
  afterEach(() => vi.useRealTimers());

  it("sends at most one signal every 3 s while typing and one stop when cleared or left", () => {
    const sent: boolean[] = [];
    const signal = new TypingSignal(async (active) => { sent.push(active); });
    for (let i = 0; i < 70; i++) {
      signal.changed("h".repeat(i + 1));
      vi.advanceTimersByTime(100);
    }
    expect(sent).toEqual([true, true, true]);
    signal.changed("   ");
    signal.changed("");
    expect(sent).toEqual([true, true, true, false]);
    signal.leave();
    expect(sent).toHaveLength(4);
    signal.changed("x");
    signal.leave();
    expect(sent).toEqual([true, true, true, false, true, false]);
  });

  it("ignores failures of the signal", async () => {
    const signal = new TypingSignal(() => Promise.reject(new Error("offline")));
    expect(() => signal.changed("a")).not.toThrow();
    await Promise.resolve();
  });
});
