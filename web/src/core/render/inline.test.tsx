import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { inlineTree } from "./inline";
import { markdownTree } from "./MessageMarkdown";

const parsed = (content: string) => renderToStaticMarkup(markdownTree(content, false));
const direct = (content: string) => {
  const tree = inlineTree(content);
  return tree === null ? null : renderToStaticMarkup(tree);
};

describe("the direct renderer for one line of inline Markdown", () => {
  it.each([
    "Note 7: **bold** and `code`, with a longer line so some rows wrap onto a second line.",
    "*light* start and **bold** end.",
    "**`code` in bold**",
    "a * b and 2 * 3 stay as typed, ** too",
    "a `**not bold**` span; `x*y`",
    "(**in brackets**) and \"*quoted*\".",
    "Ünïcode text with **bold** and emoji 🎉 # not a heading",
    "42 is the answer, *truly*",
  ])("gives the parser's markup for %s", (content) => {
    expect(direct(content)).not.toBeNull();
    expect(direct(content)).toBe(parsed(content));
  });

  it.each([
    ["a bullet", "* item"],
    ["a rule", "** *"],
    ["a lone asterisk", "*"],
    ["a numbered item", "1. one"],
    ["a heading", "# Title"],
    ["a dash item", "- a"],
    ["two lines", "one\ntwo"],
    ["an underscore", "snake_case *x*"],
    ["an escape", "\\*x*"],
    ["an entity", "&amp; *x*"],
    ["HTML", "<b>x</b> *y*"],
    ["a link", "[a](b) *c*"],
    ["an address", "see https://x.test *now*"],
    ["intraword emphasis", "a**b**c"],
    ["unequal runs", "**a*"],
    ["nested emphasis", "*a **b** c*"],
    ["an unclosed run", "**a b"],
    ["a double backtick", "``a`` *b*"],
    ["an unclosed code span", "`a *b*"],
    ["a code span with edge spaces", "` a ` *b*"],
    ["a non-ASCII neighbour", "é**b** *c*"],
    ["leading space", " *a*"],
  ])("leaves %s to the parser", (_, content) => {
    expect(inlineTree(content)).toBeNull();
  });

  it("agrees with the parser on every generated text it takes", () => {
    const parts = ["a", "b", " ", "*", "**", "`", ".", ",", "1", ")", "#", "-", "é", "!", "(", "'"];
    let seed = 12345;
    const next = () => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return seed;
    };
    let taken = 0;
    for (let n = 0; n < 6000; n++) {
      let text = "";
      const length = 1 + (next() % 12);
      for (let k = 0; k < length; k++) text += parts[next() % parts.length];
      const mine = direct(text);
      if (mine === null) continue;
      taken++;
      expect(mine, JSON.stringify(text)).toBe(parsed(text));
    }
    // The generator is tuned so that a good share of its texts are taken.
    expect(taken).toBeGreaterThan(1000);
  });
});
