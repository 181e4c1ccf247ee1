// Optimistic decisions: the cached run shows the new decision at once and takes the old one back
// when the service refuses it. Each decision stands alone.
import { useQueryClient } from "@tanstack/react-query";
import { useCallback, useState } from "react";
import { codeKeys, failureText } from "./codeKeys";
import type { CodeApi, Decision, RunDetail } from "./types";

export function useDecide(api: CodeApi, runId: string) {
  const cache = useQueryClient();
  const [error, setError] = useState<string | null>(null);
  const decide = useCallback(
    async (changeId: string, decision: Decision): Promise<void> => {
      const key = codeKeys.run(runId);
      await cache.cancelQueries({ queryKey: key });
      const before = cache.getQueryData<RunDetail>(key)?.changes.find((c) => c.id === changeId)?.decision;
      const set = (value: Decision): void => {
        cache.setQueryData<RunDetail>(key, (detail) =>
          detail ? { ...detail, changes: detail.changes.map((c) => (c.id === changeId ? { ...c, decision: value } : c)) } : detail,
        );
      };
      set(decision);
      setError(null);
      try {
        await api.decide(runId, changeId, decision);
      } catch (failure) {
        if (before !== undefined) set(before);
        setError(failureText(failure, "Couldn’t save the decision."));
      }
    },
    [api, cache, runId],
  );
  return { decide, error };
}
