// The run log follower: asks for lines after the last seq, again a second later until the page
// says done; a failure shows its message and retries after 4 seconds.
import { useEffect, useState } from "react";
import type { CodeApi, LogLine } from "./types";

export const LOG_POLL_MS = 1000;
export const LOG_RETRY_MS = 4000;

export interface RunLogState {
  lines: LogLine[];
  done: boolean;
  error: string | null;
}

export function useRunLog(api: Pick<CodeApi, "log">, runId: string | null): RunLogState {
  const [state, setState] = useState<RunLogState>({ lines: [], done: false, error: null });

  useEffect(() => {
    setState({ lines: [], done: false, error: null });
    if (runId === null) return undefined;
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let after = 0;
    const ask = async (): Promise<void> => {
      try {
        const page = await api.log(runId, after);
        if (!live) return;
        const last = page.lines.at(-1);
        if (last) after = last.seq;
        setState((s) => ({ lines: page.lines.length ? [...s.lines, ...page.lines] : s.lines, done: page.done, error: null }));
        if (!page.done) timer = setTimeout(() => void ask(), LOG_POLL_MS);
      } catch (error) {
        if (!live) return;
        const message = error instanceof Error && error.message ? error.message : "Log unavailable.";
        setState((s) => ({ ...s, error: `${message} Retrying…` }));
        timer = setTimeout(() => void ask(), LOG_RETRY_MS);
      }
    };
    void ask();
    return () => {
      live = false;
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [api, runId]);

  return state;
}
