import { describe, expect, it } from "vitest";
import { checkLink } from "./checkLink";
import { isLargeEmoji, looksLikeMarkdown } from "./detect";
import { previewText } from "./previewText";
import { sanitizeCodeText, stripAnsi } from "./sanitize";

describe("text sanitisers", () => {
  it.each([
    ["line\r\nend", "line\nend"],
    ["\u001b[31;1mred\u001b[0m plain", "red plain"],
    ["\u009b32mgreen\u009bm", "green"],
    ["\u001b[2Kcleared", "\\u001b[2Kcleared"],
    ["abc\u202edef", "abc\\u202edef"],
    ["tab\tand\nnewline", "tab\tand\nnewline"],
    ["nul\u0000 bell\u0007 del\u007f c1\u0085", "nul\\u0000 bell\\u0007 del\\u007f c1\\u0085"],
    ["lone\rcr", "lone\\u000dcr"],
    ["\u2066iso\u2069 \u200e\u061c", "\\u2066iso\\u2069 \\u200e\\u061c"],
  ])("sanitizeCodeText(%j) = %j", (input, output) => {
    expect(sanitizeCodeText(input)).toBe(output);
  });

  it.each([
    ["\u001b[31mred\u001b[0m", "red"],
    ["\u001b[2K\u001b[1Gprogress", "progress"],
    ["\u001b[?25lhidden cursor\u001b[?25h", "hidden cursor"],
    ["\u009b1;2Hmoved", "moved"],
    ["left \u001b over", "left  over"],
    ["no escapes", "no escapes"],
  ])("stripAnsi(%j) = %j", (input, output) => {
    expect(stripAnsi(input)).toBe(output);
  });
});

describe("detection", () => {
  it.each([
    ["hello", false],
    ["Hello there friend", false],
    ["One sentence. Another one", true],
    ["*bold*", true],
    ["line\nbreak", true],
    ["- item", true],
    ["+ item", true],
    ["see www.Example.test", true],
    ["see WWW.example.test", true],
    ["ftp://x", true],
    ["1 < 2", true],
    ["version 1.2", false],
  ])("looksLikeMarkdown(%j) = %s", (text, expected) => {
    expect(looksLikeMarkdown(text)).toBe(expected);
  });

  it.each([
    ["👍", true],
    ["👍👍👍", true],
    ["👍👍👍👍", false],
    ["1", false],
    ["", false],
    ["❤️", true],
    ["❤", false],
    ["👩‍👩‍👧‍👦", true],
    ["🇩🇪", true],
    ["1️⃣", true],
    ["hi 👍", false],
    ["👍 ", false],
  ])("isLargeEmoji(%j) = %s", (text, expected) => {
    expect(isLargeEmoji(text)).toBe(expected);
  });
});

describe("checkLink", () => {
  it.each([
    ["https://example.test/a?b=1#c", true],
    ["HTTPS://example.test", true],
    ["http://example.test", false],
    ["https://example.test/a b", false],
    ["https://user@example.test", false],
    ["https://user:pw@example.test", false],
    ["https://example.test\\@evil.test", false],
    ["https:///example.test", false],
    ["https://\\example.test", false],
    ["javascript:alert(1)", false],
    ["data:text/html,<b>x</b>", false],
    ["https://", false],
    [" https://example.test", false],
  ])("%j is a link: %s", (address, ok) => {
    expect(checkLink(address) !== null).toBe(ok);
  });

  it("asks before opening anything but the service's own origin", () => {
    expect(checkLink("https://kestrelvane.app/team/1")?.ask).toBe(false);
    expect(checkLink("https://kestrelvane.app.evil.test/")?.ask).toBe(true);
  });
});

describe("previewText", () => {
  it("keeps at most 280 grapheme clusters", () => {
    expect(previewText("a".repeat(300))).toBe("a".repeat(280));
    const family = "👩‍👩‍👧‍👦";
    expect(previewText(family.repeat(300))).toBe(family.repeat(280));
  });

  it.each([
    ["**Done**", "Done"],
    ["# Title\n\nSome *text* here", "Title Some text here"],
    ["Use <code>npm ci</code> now", "Use npm ci now"],
    ["![diagram](https://x.test/a.png)", "diagram"],
    ["<b>hi</b>", "<b>hi</b>"],
    ["- one\n- two", "one two"],
    ["| a | b |\n|---|---|\n| 1 | 2 |", "a b 1 2"],
    ["plain words", "plain words"],
    ["***", "***"],
  ])("previewText(%j) = %j", (text, expected) => {
    expect(previewText(text)).toBe(expected);
  });
});
