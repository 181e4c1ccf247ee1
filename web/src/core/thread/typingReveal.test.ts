import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { isClusterBoundary } from "./graphemes";
import { TypingReveal, type RevealEnvironment, type RevealMode } from "./typingReveal";

let reduced = false;
let hidden = false;

const env: RevealEnvironment = {
  now: () => Date.now(),
  requestFrame: (cb) => setTimeout(cb, 16) as unknown as number,
  cancelFrame: (handle) => clearTimeout(handle),
  reducedMotion: () => reduced,
  hidden: () => hidden,
};

function reveal(mode: RevealMode, initial = "") {
  const frames: Array<{ at: number; text: string }> = [];
  const start = Date.now();
  const r = new TypingReveal(mode, initial, (text) => frames.push({ at: Date.now() - start, text }), env);
  return { r, frames };
}

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
  reduced = false;
  hidden = false;
});
afterEach(() => vi.useRealTimers());

describe("typing reveal", () => {
  it("live mode waits 90 ms, steps at least 32 ms apart and catches up within its budget", () => {
    const { r, frames } = reveal("live");
    const target = "The quick brown fox jumps over the lazy dog.";
    r.setTarget(target);
    vi.advanceTimersByTime(89);
    expect(frames).toHaveLength(0);
    vi.advanceTimersByTime(400);
    expect(frames[0]!.at).toBeGreaterThanOrEqual(90);
    for (let i = 1; i < frames.length; i++) {
      expect(frames[i]!.at - frames[i - 1]!.at).toBeGreaterThanOrEqual(32);
      expect(frames[i]!.text.startsWith(frames[i - 1]!.text)).toBe(true);
      expect(frames[i]!.text.length).toBeGreaterThan(frames[i - 1]!.text.length);
    }
    expect(frames.length).toBeGreaterThan(2);
    expect(r.text).toBe(target);
    expect(frames.at(-1)!.at).toBeLessThanOrEqual(90 + 240 + 32);
  });

  it("final mode starts at once from its initial text and finishes within 180 ms", () => {
    const { r, frames } = reveal("final", "Hello");
    r.setTarget("Hello, and welcome to the conversation!");
    vi.advanceTimersByTime(40);
    expect(frames[0]!.text.startsWith("Hello")).toBe(true);
    vi.advanceTimersByTime(200);
    expect(r.text).toBe("Hello, and welcome to the conversation!");
    expect(frames.at(-1)!.at).toBeLessThanOrEqual(180 + 32);
  });

  it("never cuts a grapheme cluster", () => {
    const { r, frames } = reveal("final");
    const target = "👨‍👩‍👧‍👦🇳🇴é".repeat(8);
    r.setTarget(target);
    vi.advanceTimersByTime(400);
    expect(r.text).toBe(target);
    for (const f of frames) expect(isClusterBoundary(target, f.text.length)).toBe(true);
  });

  it("waits 80 ms between steps for a target longer than 4000 characters", () => {
    const { r, frames } = reveal("final");
    r.setTarget("x".repeat(4001));
    vi.advanceTimersByTime(79);
    expect(frames).toHaveLength(0);
    vi.advanceTimersByTime(20);
    expect(frames).toHaveLength(1);
    expect(frames[0]!.text.length).toBeLessThan(4001);
  });

  it.each([
    ["reduced motion", () => { reduced = true; }, "abc", "abcdef"],
    ["a hidden page", () => { hidden = true; }, "abc", "abcdef"],
    ["a target that does not extend the text", () => {}, "abc", "xyz"],
    ["a target over 32000 characters", () => {}, "abc", "abc" + "y".repeat(32000)],
  ])("shows everything at once for %s", (_, setUp, first, second) => {
    const { r, frames } = reveal("live", first);
    setUp();
    r.setTarget(second);
    expect(r.text).toBe(second);
    expect(frames).toHaveLength(1);
  });

  it("resumes counting from now after an idle pause instead of jumping ahead", () => {
    const { r, frames } = reveal("live");
    r.setTarget("first part");
    vi.advanceTimersByTime(1000);
    expect(r.text).toBe("first part");
    const before = frames.length;
    r.setTarget("first part and a much longer second part that grows");
    vi.advanceTimersByTime(40);
    // The pause is not counted as elapsed time: the next step reveals only a little.
    expect(frames.length).toBe(before + 1);
    expect(r.text.length).toBeLessThan("first part and a much longer second part that grows".length);
  });
});
