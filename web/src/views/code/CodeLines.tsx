// Numbered lines of a file, highlighted by its language once the highlighter has loaded.
import { useMemo } from "react";
import { useHighlighter } from "./useHighlighter";

export function CodeLines({ lines, language }: { lines: string[]; language: string | null }) {
  const highlight = useHighlighter(language !== null);
  const text = lines.join("\n");
  const html = useMemo(() => (highlight && language ? highlight(language, text) : null), [highlight, language, text]);
  return (
    <div className="code-lines">
      <pre className="code-gutter" aria-hidden="true">
        {lines.map((_, i) => `${i + 1}\n`).join("")}
      </pre>
      <pre className="code-text" tabIndex={0}>
        {html !== null ? <code className="hljs" dangerouslySetInnerHTML={{ __html: html }} /> : <code>{text}</code>}
      </pre>
    </div>
  );
}
