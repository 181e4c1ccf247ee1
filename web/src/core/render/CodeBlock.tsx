import { Check, Copy, SquareTerminal, WrapText } from "lucide-react";
import { useEffect, useState } from "react";
import { useCopyWithFeedback } from "../shell/copyWithFeedback";
import { loadHighlighter } from "./highlighter";
import { sanitizeCodeText } from "./sanitize";

const TERMINAL_LABELS = new Set([
  "shell", "sh", "zsh", "bash", "fish", "console", "terminal", "shell-session", "powershell", "pwsh", "cmd", "ansi",
]);

export function codeLabel(className: string | undefined): string {
  if (!className) return "Code";
  return sanitizeCodeText(className.replace(/^language-/, "")).slice(0, 64);
}

export function isTerminalLabel(label: string): boolean {
  return TERMINAL_LABELS.has(label.toLowerCase());
}

export function CodeBlock({ className, text }: { className?: string | undefined; text: string }) {
  const label = codeLabel(className);
  const terminal = isTerminalLabel(label);
  const code = sanitizeCodeText(text.replace(/\n$/, ""));
  const [wrap, setWrap] = useState(true);
  const [html, setHtml] = useState<string | null>(null);
  const { copy, result } = useCopyWithFeedback();

  useEffect(() => {
    setHtml(null);
    if (label === "Code" || code === "") return undefined;
    let live = true;
    void loadHighlighter().then((highlight) => {
      if (live && highlight) setHtml(highlight(terminal ? "bash" : label, code));
    });
    return () => {
      live = false;
    };
  }, [label, code, terminal]);

  return (
    <div className={terminal ? "thread-code terminal" : "thread-code"}>
      <div className="thread-code-header">
        <span className="thread-code-label">
          {terminal && <SquareTerminal size={14} aria-hidden="true" />}
          {label}
        </span>
        <span className="copy-result" aria-live="polite">
          {result}
        </span>
        <button type="button" className="icon-button" aria-label="Wrap lines" title="Wrap lines" aria-pressed={wrap} onClick={() => setWrap(!wrap)}>
          <WrapText size={14} aria-hidden="true" />
        </button>
        {code !== "" && (
          <button type="button" className="icon-button" aria-label="Copy code" title="Copy code" onClick={() => void copy(code)}>
            {result === "Copied" ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
          </button>
        )}
      </div>
      <pre tabIndex={0} dir="ltr" className={wrap ? "wrap" : "no-wrap"}>
        {html !== null ? <code className="hljs" dangerouslySetInnerHTML={{ __html: html }} /> : <code>{code}</code>}
      </pre>
    </div>
  );
}
