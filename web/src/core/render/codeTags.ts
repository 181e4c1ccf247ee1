// Markdown tree passes run after parsing: bots' HTML code tags become Markdown code, any other
// HTML is kept as literal text, and line breaks in paragraphs become hard breaks.
import type { Nodes, Parent, PhrasingContent, Root, RootContent } from "mdast";

const BLOCK_PARENTS = new Set(["root", "blockquote", "listItem", "footnoteDefinition"]);

function isHtml(node: RootContent | undefined, value?: string): node is RootContent & { type: "html"; value: string } {
  return node?.type === "html" && (value === undefined || node.value.toLowerCase() === value);
}

function rewriteSiblings(parent: Parent, source: string, literalHtml: boolean): void {
  const kids = parent.children as RootContent[];
  const out: RootContent[] = [];
  const block = BLOCK_PARENTS.has(parent.type);
  for (let i = 0; i < kids.length; i++) {
    const node = kids[i] as RootContent;
    if (node.type === "html") {
      const lower = node.value.toLowerCase();
      if (lower === "<code>") {
        let close = -1;
        for (let k = i + 1; k < kids.length; k++) {
          if (isHtml(kids[k], "</code>")) {
            close = k;
            break;
          }
        }
        const start = node.position?.end.offset;
        const end = kids[close]?.position?.start.offset;
        if (close !== -1 && start !== undefined && end !== undefined) {
          out.push({ type: "inlineCode", value: source.slice(start, end) });
          i = close;
          continue;
        }
      } else if (block && lower.startsWith("<pre><code>") && lower.endsWith("</code></pre>") && lower.length >= 24) {
        out.push({ type: "code", lang: null, meta: null, value: node.value.slice(11, -13) });
        continue;
      } else if (block && lower.startsWith("<code>") && lower.endsWith("</code>") && lower.length >= 13) {
        const inner = node.value.slice(6, -7).replace(/^\r?\n/, "").replace(/\r?\n$/, "");
        out.push({ type: "code", lang: null, meta: null, value: inner });
        continue;
      }
      if (literalHtml) {
        const text: PhrasingContent = { type: "text", value: node.value };
        out.push(block ? { type: "paragraph", children: [text] } : text);
        continue;
      }
    }
    if ("children" in node) rewriteSiblings(node as Parent, source, literalHtml);
    out.push(node);
  }
  parent.children = out as Parent["children"];
}

/** Applies the code-tag rule to a parsed tree; with `literalHtml` other HTML becomes text. */
export function applyCodeTags(tree: Root, source: string, literalHtml: boolean): void {
  rewriteSiblings(tree, source, literalHtml);
}

function hardBreaks(node: Nodes, inParagraph: boolean): void {
  if (!("children" in node)) return;
  const here = inParagraph || node.type === "paragraph";
  const out: Nodes[] = [];
  for (const child of node.children as Nodes[]) {
    if (here && child.type === "text" && child.value.includes("\n")) {
      child.value.split("\n").forEach((part, index) => {
        if (index > 0) out.push({ type: "break" });
        if (part !== "") out.push({ type: "text", value: part });
      });
      continue;
    }
    hardBreaks(child, here);
    out.push(child);
  }
  (node as Parent).children = out as Parent["children"];
}

/** remark plugin: code-tag rule, literal HTML, hard line breaks. */
export function remarkMessageRules() {
  return (tree: Root, file: { value?: unknown }) => {
    applyCodeTags(tree, String(file.value ?? ""), true);
    hardBreaks(tree, false);
  };
}
