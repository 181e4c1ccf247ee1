// Counts renders of marked components for the feed benchmark; off unless the page turns it on.
declare global {
  interface Window {
    __kvRenders?: Record<string, number>;
  }
}

export function countRender(name: string): void {
  const counts = typeof window !== "undefined" ? window.__kvRenders : undefined;
  if (counts) counts[name] = (counts[name] ?? 0) + 1;
}
