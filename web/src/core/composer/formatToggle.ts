import { isClusterBoundary } from "../thread/graphemes";

export type FormatKind = "bold" | "italic" | "strike" | "code" | "bullets" | "numbered" | "quote" | "heading";

export const FORMATS: ReadonlyArray<{ kind: FormatKind; label: string }> = [
  { kind: "bold", label: "Bold" },
  { kind: "italic", label: "Italic" },
  { kind: "strike", label: "Strikethrough" },
  { kind: "code", label: "Code" },
  { kind: "bullets", label: "Bulleted list" },
  { kind: "numbered", label: "Numbered list" },
  { kind: "quote", label: "Quote" },
  { kind: "heading", label: "Heading" },
];

const WRAP: Partial<Record<FormatKind, string>> = { bold: "**", italic: "_", strike: "~~", code: "`" };
const LINE: Partial<Record<FormatKind, string>> = { bullets: "- ", quote: "> ", heading: "### " };

export interface FormatResult {
  text: string;
  start: number;
  end: number;
}

/** Writes or removes a kind's Markdown marks around the selection, or returns null when it cannot. */
export function toggleFormat(text: string, kind: FormatKind, selStart: number, selEnd: number): FormatResult | null {
  if (selEnd < selStart || !isClusterBoundary(text, selStart) || !isClusterBoundary(text, selEnd)) return null;
  const wrap = WRAP[kind];
  let start = selStart;
  let end = selEnd;
  if (!wrap || selStart === selEnd) {
    start = selStart === 0 ? 0 : text.lastIndexOf("\n", selStart - 1) + 1;
    const lastChar = selEnd > selStart ? selEnd - 1 : selStart;
    const lineEnd = text.indexOf("\n", lastChar);
    end = lineEnd === -1 ? text.length : lineEnd;
    end = Math.max(end, start);
  }
  const range = text.slice(start, end);
  if (!range.trim()) return null;
  const replaced = wrap ? wrapMarks(range, wrap) : linePrefixes(range, kind);
  if (replaced === null) return null;
  return { text: text.slice(0, start) + replaced + text.slice(end), start, end: start + replaced.length };
}

function wrapMarks(range: string, mark: string): string | null {
  const lead = range.length - range.trimStart().length;
  const trimmed = range.trim();
  const before = range.slice(0, lead);
  const after = range.slice(lead + trimmed.length);
  if (trimmed.length > mark.length * 2 && trimmed.startsWith(mark) && trimmed.endsWith(mark)) {
    const inner = trimmed.slice(mark.length, trimmed.length - mark.length);
    if (inner.includes(mark)) return null;
    return before + inner + after;
  }
  return before + mark + trimmed + mark + after;
}

function linePrefixes(range: string, kind: FormatKind): string {
  const lines = range.split("\n");
  const prefix = (i: number) => (kind === "numbered" ? `${i + 1}. ` : (LINE[kind] ?? ""));
  const all = lines.every((line, i) => line === "" || line.startsWith(prefix(i)));
  return lines
    .map((line, i) => {
      if (line === "") return line;
      return all ? line.slice(prefix(i).length) : prefix(i) + line;
    })
    .join("\n");
}
