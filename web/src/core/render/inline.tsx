// A direct renderer for the most common short message with Markdown: one line of text with
// `code`, *light* and **bold** words. It takes only texts whose meaning it can tell for certain
// and leaves every other text to the full parser; the result is the same markup.
import type { ReactElement, ReactNode } from "react";
import { mayUseGfm } from "./detect";

const LIMIT = 2000;
// Characters that may start a construct this renderer does not take: line breaks, tabs and other
// controls, escapes, entities, HTML, links and images, and underscores (the extensions' own
// constructs are refused through `mayUseGfm`).
const REFUSED = /[\u0000-\u001f\u007f\\&<>\]_]/;
// A text that opens a block: a heading, a list item (bullet or numbered) or a quote.
const BLOCK_START = /^(?:#|[-+]|\d+[.)])/;
const ASCII_PUNCTUATION = /[!-/:-@[-`{-~]/;
const ASCII_ALNUM = /[0-9A-Za-z]/;

type Side = "space" | "punct" | "alnum";

// How a neighbour of a run of asterisks counts for its flanking; undefined for a character this
// renderer does not classify (anything outside ASCII).
function side(ch: string | undefined): Side | undefined {
  if (ch === undefined || ch === " ") return "space";
  if (ASCII_ALNUM.test(ch)) return "alnum";
  if (ASCII_PUNCTUATION.test(ch)) return "punct";
  return undefined;
}

type Token = { kind: "text"; value: string } | { kind: "code"; value: string } | { kind: "open" | "close"; size: number };

function tokens(text: string): Token[] | null {
  const out: Token[] = [];
  let plain = "";
  const flush = () => {
    if (plain !== "") out.push({ kind: "text", value: plain });
    plain = "";
  };
  let i = 0;
  while (i < text.length) {
    const ch = text[i] as string;
    if (ch === "`") {
      if (text[i + 1] === "`") return null;
      const end = text.indexOf("`", i + 1);
      if (end === -1 || text[end + 1] === "`") return null;
      const value = text.slice(i + 1, end);
      // Spaces at a span's ends are trimmed by rule; such spans go to the parser.
      if (value === "" || value.startsWith(" ") || value.endsWith(" ")) return null;
      flush();
      out.push({ kind: "code", value });
      i = end + 1;
      continue;
    }
    if (ch === "*") {
      let end = i;
      while (text[end] === "*") end++;
      const size = end - i;
      const before = side(text[i - 1]);
      const after = side(text[end]);
      if (size > 2 || before === undefined || after === undefined) return null;
      const left = after !== "space" && (after !== "punct" || before !== "alnum");
      const right = before !== "space" && (before !== "punct" || after !== "alnum");
      if (left && right) return null;
      if (left || right) {
        flush();
        out.push({ kind: left ? "open" : "close", size });
      } else {
        plain += text.slice(i, end);
      }
      i = end;
      continue;
    }
    plain += ch;
    i++;
  }
  flush();
  return out;
}

/**
 * The markup the full parser would give `content`, or null when the text holds anything but one
 * line of words, code spans and unnested emphasis.
 */
export function inlineTree(content: string): ReactElement | null {
  if (content.length > LIMIT || REFUSED.test(content) || BLOCK_START.test(content) || mayUseGfm(content)) return null;
  if (content.startsWith(" ") || content.endsWith(" ")) return null;
  const list = tokens(content);
  // A leading asterisk that does not open emphasis may be a list item or a rule.
  if (list === null || (content.startsWith("*") && list[0]?.kind !== "open")) return null;
  const children: ReactNode[] = [];
  let open: { size: number; inner: ReactNode[] } | null = null;
  for (const token of list) {
    const into = open ? open.inner : children;
    const key = `${children.length}-${into.length}`;
    if (token.kind === "text") into.push(token.value);
    else if (token.kind === "code") into.push(<code key={key}>{token.value}</code>);
    else if (token.kind === "open") {
      if (open) return null;
      open = { size: token.size, inner: [] };
    } else {
      if (!open || open.size !== token.size) return null;
      const Tag = open.size === 2 ? "strong" : "em";
      children.push(<Tag key={children.length}>{open.inner}</Tag>);
      open = null;
    }
  }
  if (open) return null;
  return (
    <div className="thread-rich">
      <p>{children}</p>
    </div>
  );
}
