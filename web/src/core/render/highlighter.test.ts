import { describe, expect, it } from "vitest";
import { highlight, HIGHLIGHT_LIMIT } from "./highlightLanguages";

describe("code highlighter wrapper", () => {
  it.each([
    ["typescript", "const a: number = 1;", true],
    ["TSX", "const a = <b/>;", true],
    ["jsx", "let x = 1;", true],
    ["html", "<p>hi</p>", true],
    ["kotlin", "val x = 1", true],
    ["swift", "let x = 1", true],
    ["sh", "echo hi", true],
    ["go", "package main", false],
    ["c++ ", "int x;", false],
    ["a".repeat(25), "x", false],
  ])("label %s highlights: %s", (label, text, highlighted) => {
    const html = highlight(label, text);
    expect(html !== null).toBe(highlighted);
    if (html !== null) expect(html).toContain('class="hljs-');
  });

  it("leaves text over 16,384 units plain and highlights the limit itself", () => {
    const line = "let a = 1;\n";
    const atLimit = line.repeat(Math.floor(HIGHLIGHT_LIMIT / line.length)).padEnd(HIGHLIGHT_LIMIT, " ");
    expect(atLimit.length).toBe(16_384);
    expect(highlight("javascript", atLimit)).not.toBeNull();
    expect(highlight("javascript", `${atLimit} `)).toBeNull();
  });
});
