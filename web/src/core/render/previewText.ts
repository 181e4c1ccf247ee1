import type { Nodes } from "mdast";
import { toString } from "mdast-util-to-string";
import remarkGfm from "remark-gfm";
import remarkParse from "remark-parse";
import { unified } from "unified";
import { applyCodeTags } from "./codeTags";
import { graphemes, looksLikeMarkdown } from "./detect";

const parser = unified().use(remarkParse).use(remarkGfm);
const CONTAINERS = new Set(["list", "listItem", "blockquote", "table", "tableRow", "footnoteDefinition"]);

// Blocks inside a container (list items, table cells, quoted paragraphs) are kept apart by a
// space, so "- one\n- two" reads "one two" and not "onetwo".
function blockText(node: Nodes): string {
  if (CONTAINERS.has(node.type) && "children" in node) {
    return (node.children as Nodes[]).map(blockText).filter((t) => t !== "").join(" ");
  }
  return toString(node, { includeImageAlt: true, includeHtml: true });
}
export const PREVIEW_CLUSTERS = 280;

/** One line of plain text for lists: at most 280 user-perceived characters, Markdown removed. */
export function previewText(text: string): string {
  const cut = graphemes(text, PREVIEW_CLUSTERS).join("");
  if (!looksLikeMarkdown(cut)) return cut;
  const tree = parser.parse(cut);
  applyCodeTags(tree, cut, false);
  const plain = tree.children
    .map(blockText)
    .join(" ")
    .trim();
  return plain !== "" ? plain : cut;
}
