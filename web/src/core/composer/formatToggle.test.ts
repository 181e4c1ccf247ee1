import { describe, expect, it } from "vitest";
import { toggleFormat } from "./formatToggle";

describe("format toggle", () => {
  it.each([
    ["wraps a word and leaves its surrounding spaces outside", "say hello there", "bold", 3, 10, "say **hello** there"],
    ["removes marks around exactly a wrapped word", "a **word** b", "bold", 2, 10, "a word b"],
    ["wraps the whole line at an empty caret", "one\ntwo three\nfour", "bold", 6, 6, "one\n**two three**\nfour"],
    ["wraps code", "run ls now", "code", 4, 6, "run `ls` now"],
    ["numbers non-empty lines by position", "a\n\nc", "numbered", 0, 4, "1. a\n\n3. c"],
    ["removes numbers when every line has its own", "1. a\n\n3. c", "numbered", 0, 10, "a\n\nc"],
    ["adds bullets to every line when only some have them", "- a\nb", "bullets", 0, 5, "- - a\n- b"],
    ["grows a line kind to whole lines", "intro\nbody text", "quote", 8, 9, "intro\n> body text"],
  ] as const)("%s", (_, text, kind, start, end, expected) => {
    expect(toggleFormat(text, kind, start, end)?.text).toBe(expected);
  });

  it.each([
    ["marks inside the wrapped text", "**a ** b**", "bold", 0, 10],
    ["a selection ending inside an emoji", "hi 👍🏽 there", "bold", 0, 5],
    ["a reversed selection", "hello", "bold", 4, 1],
    ["a blank range", "a\n   \nb", "bold", 3, 3],
  ] as const)("does nothing for %s", (_, text, kind, start, end) => {
    expect(toggleFormat(text, kind, start, end)).toBeNull();
  });

  it("returns the new range so the caller can select it", () => {
    expect(toggleFormat("say hello there", "italic", 4, 9)).toEqual({ text: "say _hello_ there", start: 4, end: 11 });
  });
});
