export { checkLink, type CheckedLink } from "./checkLink";
export { CodeBlock, codeLabel, isTerminalLabel } from "./CodeBlock";
export { graphemes, isLargeEmoji, looksLikeMarkdown } from "./detect";
export { loadHighlighter } from "./highlighter";
export { MessageMarkdown, warmUpMarkdown } from "./MessageMarkdown";
export { MessageWidgets, type MessageWidgetsProps } from "./MessageWidgets";
export { previewText } from "./previewText";
export { sanitizeCodeText, stripAnsi } from "./sanitize";
export { clampProgress, contextTarget, isSafeId, progressChange } from "./widgetRules";
