// Whether the Code view shows its panes side by side.
import { useEffect, useState } from "react";

/** Wide screens (over 900 px) show the panes side by side. */
const QUERY = "(min-width: 901px)";

export function isCodeWide(): boolean {
  const media = globalThis.matchMedia?.(QUERY);
  return media ? media.matches : (globalThis.innerWidth ?? 1200) > 900;
}

export function useCodeWide(): boolean {
  const [wide, setWide] = useState(isCodeWide);
  useEffect(() => {
    const media = globalThis.matchMedia?.(QUERY);
    if (!media) return undefined;
    const changed = (): void => setWide(media.matches);
    media.addEventListener("change", changed);
    return () => media.removeEventListener("change", changed);
  }, []);
  return wide;
}
