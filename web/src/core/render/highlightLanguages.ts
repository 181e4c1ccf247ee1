// The syntax highlighter with the grammars the client carries; loaded on first use only.
import hljs from "highlight.js/lib/core";
import bash from "highlight.js/lib/languages/bash";
import css from "highlight.js/lib/languages/css";
import javascript from "highlight.js/lib/languages/javascript";
import json from "highlight.js/lib/languages/json";
import kotlin from "highlight.js/lib/languages/kotlin";
import python from "highlight.js/lib/languages/python";
import rust from "highlight.js/lib/languages/rust";
import sql from "highlight.js/lib/languages/sql";
import swift from "highlight.js/lib/languages/swift";
import typescript from "highlight.js/lib/languages/typescript";
import xml from "highlight.js/lib/languages/xml";

const languages = { bash, css, javascript, json, kotlin, python, rust, sql, swift, typescript, xml };
for (const [name, language] of Object.entries(languages)) hljs.registerLanguage(name, language);
// Besides the grammars' own aliases: "html" for xml, "tsx" and "jsx" for the script grammars.
hljs.registerAliases(["html"], { languageName: "xml" });
hljs.registerAliases(["tsx"], { languageName: "typescript" });
hljs.registerAliases(["jsx"], { languageName: "javascript" });

/** Longest text that is highlighted, in UTF-16 units; longer text stays plain. */
export const HIGHLIGHT_LIMIT = 16_384;
const LABEL = /^[a-z0-9+-]{1,24}$/;

/**
 * Highlighted HTML whose token spans carry the "hljs-" class names (highlight.js escapes the text
 * itself), or null for plain text: an unknown or malformed label, a text over the limit, or a
 * failure of the highlighter.
 */
export function highlight(label: string, text: string): string | null {
  const language = label.toLowerCase();
  if (text.length > HIGHLIGHT_LIMIT || !LABEL.test(language) || !hljs.getLanguage(language)) return null;
  try {
    return hljs.highlight(text, { language, ignoreIllegals: true }).value;
  } catch {
    return null;
  }
}
