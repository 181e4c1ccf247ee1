import { useSyncExternalStore } from "react";

/** Windows wider than 760 px show the rail and two columns. */
export const WIDE_QUERY = "(min-width: 761px)";

function subscribe(onChange: () => void): () => void {
  const media = globalThis.matchMedia?.(WIDE_QUERY);
  if (!media) return () => {};
  media.addEventListener("change", onChange);
  return () => media.removeEventListener("change", onChange);
}

export function isWideWindow(): boolean {
  const media = globalThis.matchMedia?.(WIDE_QUERY);
  return media ? media.matches : (globalThis.innerWidth ?? 1200) > 760;
}

export function useWideWindow(): boolean {
  return useSyncExternalStore(subscribe, isWideWindow, () => true);
}
