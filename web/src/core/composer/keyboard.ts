export type KeyAction = "send" | "bold" | "italic" | "escape" | "none";

interface Keys {
  key: string;
  keyCode?: number;
  shiftKey: boolean;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  isComposing?: boolean;
}

/** What a key press in the composer's text area does. */
export function composerKeyAction(e: Keys, apple: boolean, coarse: boolean): KeyAction {
  const composing = Boolean(e.isComposing) || e.keyCode === 229;
  if (composing) return "none";
  if (e.key === "Escape") return "escape";
  const lower = e.key.toLowerCase();
  if ((lower === "b" || lower === "i") && !e.shiftKey && !e.altKey) {
    const command = apple ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey;
    if (command) return lower === "b" ? "bold" : "italic";
  }
  if (e.key === "Enter" && !e.shiftKey) {
    if (coarse && !e.metaKey && !e.ctrlKey) return "none";
    return "send";
  }
  return "none";
}

export function isApplePlatform(): boolean {
  if (typeof navigator === "undefined") return false;
  return /Mac|iPhone|iPad|iPod/.test(navigator.platform || navigator.userAgent);
}

export function prefersCoarsePointer(): boolean {
  return typeof matchMedia === "function" && matchMedia("(pointer: coarse)").matches;
}
