// The work action runner: one action at a time, never retried. When an action settles the lists it
// affects are refreshed; a confirmation sheet and a feedback line come with it.
import { useQueryClient } from "@tanstack/react-query";
import { useCallback, useMemo, useRef, useState, type ReactNode } from "react";
import { SheetDialog } from "../../core/shell";
import { runnerErrorText } from "./errors";
import { refreshWorkLists } from "./workKeys";

interface Confirmation {
  title: string;
  message: string;
  action: () => Promise<unknown>;
  onSuccess?: (result: unknown) => void;
}

export interface ActionRunner {
  busy: boolean;
  error: string;
  run: <T>(action: () => Promise<T>, onSuccess?: (result: T) => void) => Promise<boolean>;
  confirm: (title: string, message: string, action: () => Promise<unknown>, onSuccess?: (result: unknown) => void) => void;
  /** The open confirmation, else the last error, else "Saving…" while an action runs. */
  feedback: ReactNode;
  clearError: () => void;
}

export function useActionRunner(teamId: string, lists: readonly string[]): ActionRunner {
  const cache = useQueryClient();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [confirming, setConfirming] = useState<Confirmation | null>(null);
  const running = useRef(false);
  const listsKey = lists.join("\u0000");

  const run = useCallback(
    async <T,>(action: () => Promise<T>, onSuccess?: (result: T) => void): Promise<boolean> => {
      if (running.current) return false;
      running.current = true;
      setBusy(true);
      setError("");
      let refresh = listsKey.split("\u0000");
      try {
        const result = await action();
        // A deleted task answers null: only the task lists can still show it.
        if (result === null) refresh = ["tasks"];
        onSuccess?.(result);
        return true;
      } catch (failure) {
        setError(runnerErrorText(failure));
        return false;
      } finally {
        running.current = false;
        setBusy(false);
        void refreshWorkLists(cache, teamId, refresh);
      }
    },
    [cache, teamId, listsKey],
  );

  const confirm = useCallback((title: string, message: string, action: () => Promise<unknown>, onSuccess?: (result: unknown) => void) => {
    setError("");
    setConfirming({ title, message, action, ...(onSuccess ? { onSuccess } : {}) });
  }, []);

  const feedback = useMemo(() => {
    if (confirming) {
      const { title, message, action, onSuccess } = confirming;
      return (
        <SheetDialog title={title} close={() => setConfirming(null)}>
          <div className="confirm-sheet">
            <p>{message}</p>
            <div className="button-row end">
              <button type="button" className="button" onClick={() => setConfirming(null)}>
                Cancel
              </button>
              <button
                type="button"
                className="button primary danger"
                onClick={() => {
                  setConfirming(null);
                  void run(action, onSuccess);
                }}
              >
                {title}
              </button>
            </div>
          </div>
        </SheetDialog>
      );
    }
    if (error) return <p className="work-error" role="alert">{error}</p>;
    if (busy) return <p className="work-saving" role="status">Saving…</p>;
    return null;
  }, [confirming, error, busy, run]);

  return { busy, error, run, confirm, feedback, clearError: () => setError("") };
}
