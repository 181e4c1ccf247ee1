// The highlighter, loaded when a view first needs it; text shows plain until then.
import { useEffect, useState } from "react";
import { loadHighlighter } from "../../core/render";

type Highlight = (label: string, text: string) => string | null;

export function useHighlighter(wanted: boolean): Highlight | null {
  const [highlight, setHighlight] = useState<{ fn: Highlight } | null>(null);
  useEffect(() => {
    if (!wanted || highlight) return undefined;
    let live = true;
    void loadHighlighter().then((fn) => {
      if (live && fn) setHighlight({ fn });
    });
    return () => {
      live = false;
    };
  }, [wanted, highlight]);
  return highlight?.fn ?? null;
}
