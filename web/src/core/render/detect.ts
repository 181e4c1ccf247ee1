const segmenter = new Intl.Segmenter(undefined, { granularity: "grapheme" });

/** The first `limit` grapheme clusters of a text, looking at no more than that. */
export function graphemes(text: string, limit = Infinity): string[] {
  const out: string[] = [];
  for (const { segment } of segmenter.segment(text)) {
    if (out.length >= limit) break;
    out.push(segment);
  }
  return out;
}

/** Whether a text may hold Markdown; anything else is shown exactly as typed. */
export function looksLikeMarkdown(text: string): boolean {
  return (
    /[*_~`[<>#\r\n]/.test(text) ||
    text.startsWith("- ") ||
    text.startsWith("+ ") ||
    text.includes(". ") ||
    text.includes("://") ||
    /www\./i.test(text)
  );
}

/**
 * Whether a text may hold one of the GitHub extensions: a table (needs "|"), strikethrough ("~"),
 * a task item or footnote ("["), or a literal link ("://", "www.", or "@" for mail addresses and
 * the "mailto:" and "xmpp:" forms). Texts without any of them parse the same without the
 * extensions, which cost most of the parse.
 */
export function mayUseGfm(text: string): boolean {
  return /[|~[@]/.test(text) || text.includes("://") || /www\./i.test(text);
}

const EMOJI_START = /^\p{Emoji}/u;
const ASCII_EMOJI_BASE = /[#*0-9]/;
const EMOJI_PRESENTATION_START = /^\p{Emoji_Presentation}/u;

/** One to three emoji, each shown as emoji: such messages are shown in large type. */
export function isLargeEmoji(text: string): boolean {
  // The only ASCII characters that can begin an emoji are the keycap bases.
  if (text.charCodeAt(0) < 0x80 && !ASCII_EMOJI_BASE.test(text.charAt(0))) return false;
  const clusters = graphemes(text, 4);
  if (clusters.length < 1 || clusters.length > 3) return false;
  return clusters.every(
    (c) => EMOJI_START.test(c) && (EMOJI_PRESENTATION_START.test(c) || c.includes("\ufe0f")),
  );
}
