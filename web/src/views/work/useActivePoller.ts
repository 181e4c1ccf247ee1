// The active poller: while bots work on something, its queries are refreshed every 3.5 seconds,
// only while the page is visible, only those on screen, never cancelling a refresh under way.
import { useQueryClient, type QueryKey } from "@tanstack/react-query";
import { useEffect, useRef } from "react";
import { ACTIVE_POLL_MS } from "./workKeys";

export function useActivePoller(active: boolean, matches: (key: QueryKey) => boolean, intervalMs: number = ACTIVE_POLL_MS): void {
  const cache = useQueryClient();
  const match = useRef(matches);
  match.current = matches;
  useEffect(() => {
    if (!active) return undefined;
    const timer = setInterval(() => {
      if (document.visibilityState === "hidden") return;
      void cache.refetchQueries({ type: "active", predicate: (q) => match.current(q.queryKey) }, { cancelRefetch: false });
    }, intervalMs);
    return () => clearInterval(timer);
  }, [active, cache, intervalMs]);
}
