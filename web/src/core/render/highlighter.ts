// Loads the highlighter chunk once, on the first labelled code block.
export type Highlight = (label: string, text: string) => string | null;

let loading: Promise<Highlight | null> | undefined;

export function loadHighlighter(): Promise<Highlight | null> {
  loading ??= import("./highlightLanguages").then(
    (module) => module.highlight,
    () => {
      loading = undefined; // a later block may try again
      return null;
    },
  );
  return loading;
}
