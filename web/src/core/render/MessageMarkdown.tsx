import type { Element, ElementContent } from "hast";
import { memo, type ReactElement } from "react";
import Markdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { CodeBlock } from "./CodeBlock";
import { remarkMessageRules } from "./codeTags";
import { looksLikeMarkdown, mayUseGfm } from "./detect";
import { inlineTree } from "./inline";
import { MessageLink } from "./MessageLink";

function textOf(node: ElementContent | Element): string {
  if (node.type === "text") return node.value;
  if (node.type === "element") return node.children.map(textOf).join("");
  return "";
}

const components: Components = {
  a: ({ href, children }) => <MessageLink href={href}>{children}</MessageLink>,
  // Images are never loaded: their alternative text stands in.
  img: ({ alt }) => <span className="thread-image">{alt || "Image"}</span>,
  pre: ({ node }) => {
    const code = node?.children.find((c): c is Element => c.type === "element" && c.tagName === "code");
    const classes = code?.properties.className;
    const first = Array.isArray(classes) ? classes[0] : typeof classes === "string" ? String(classes).split(" ")[0] : undefined;
    return <CodeBlock className={first === undefined ? undefined : String(first)} text={code ? textOf(code) : ""} />;
  },
};

const gfmPlugins = [remarkGfm, remarkMessageRules];
const commonPlugins = [remarkMessageRules];
// Addresses are checked by the link rule; nothing is rewritten before that.
const keepUrl = (url: string) => url;

// Parsed messages by content, so a message that is mounted again (a thread reopened, a row
// scrolled back into a virtual list) is not parsed again. Least recently used entries go first.
const CACHE_LIMIT = 500;
const parsed = new Map<string, ReactElement>();

/**
 * The rendered Markdown of `content`; `gfm` adds the GitHub extensions, which only texts that
 * `mayUseGfm` need. Markdown is a plain synchronous function of its options: calling it parses
 * once and gives the element tree, which can be mounted any number of times.
 */
export function markdownTree(content: string, gfm: boolean): ReactElement {
  const remarkPlugins = gfm ? gfmPlugins : commonPlugins;
  return <div className="thread-rich">{Markdown({ children: content, remarkPlugins, urlTransform: keepUrl, components })}</div>;
}

// One text with the common constructs, with and without the extensions.
const WARM_UP_TEXT = "A **bold** and *light* word, `code` and [a link](https://example.test).\n\n- one\n- two\n\n> quoted\n\n| a | b |\n|---|---|\n| 1 | 2 |\n";

/**
 * Parses a sample once, without drawing it: the script engine compiles the parser's code on its
 * first use, which would otherwise fall on the first message with Markdown that is drawn.
 */
export function warmUpMarkdown(): void {
  markdownTree(WARM_UP_TEXT, true);
  markdownTree(WARM_UP_TEXT, false);
}

function render(content: string): ReactElement {
  if (!looksLikeMarkdown(content)) return <span className="thread-plain">{content}</span>;
  const hit = parsed.get(content);
  if (hit) {
    parsed.delete(content);
    parsed.set(content, hit);
    return hit;
  }
  const tree = inlineTree(content) ?? markdownTree(content, mayUseGfm(content));
  parsed.set(content, tree);
  if (parsed.size > CACHE_LIMIT) parsed.delete(parsed.keys().next().value as string);
  return tree;
}

/** A message's text, rendered safely; not redrawn while the content is unchanged. */
export const MessageMarkdown = memo(
  function MessageMarkdown({ content }: { content: string }) {
    return render(content);
  },
  (before, after) => before.content === after.content,
);
