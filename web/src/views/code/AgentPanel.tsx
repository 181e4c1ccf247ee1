// The bot's side of a workspace: the run picker, the ask box (a prompt, or "$" and a command)
// with Run and Stop, and the live log of the selected run.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { useId, useState } from "react";
import { codeKeys, failureText } from "./codeKeys";
import { RunLog } from "./RunLog";
import { parseAsk, runFinished, runLabel, runPickerText, runStatusLabel } from "./rules";
import { StatusDot } from "./StatusDot";
import type { CodeApi, Run } from "./types";

export interface AgentPanelProps {
  api: CodeApi;
  workspace: string;
  runs: Run[];
  runsError: unknown;
  run: Run | null;
  pick: (id: string) => void;
  started: (id: string) => void;
}

export function AgentPanel({ api, workspace, runs, runsError, run, pick, started }: AgentPanelProps) {
  const id = useId();
  const cache = useQueryClient();
  const [text, setText] = useState("");
  const ask = parseAsk(text);
  const start = useMutation({
    mutationFn: () => {
      if (!ask) throw new Error("Couldn’t start the run.");
      return api.start(workspace, ask);
    },
    onSuccess: async (created) => {
      setText("");
      started(created.id);
      await cache.invalidateQueries({ queryKey: codeKeys.runs(workspace) });
    },
  });
  const stop = useMutation({
    mutationFn: (runId: string) => api.cancel(runId),
    onSettled: () => cache.invalidateQueries({ queryKey: codeKeys.all() }),
  });
  const running = run !== null && !runFinished(run);
  const submit = (): void => {
    if (running || !ask || start.isPending) return;
    start.mutate();
  };

  return (
    <section className="code-agent" aria-labelledby={`${id}-runs`}>
      <h2 id={`${id}-runs`} className="visually-hidden">
        Runs
      </h2>
      {runs.length > 0 && run && (
        <div className="code-run-pick">
          <label htmlFor={`${id}-run`}>Run</label>
          <select id={`${id}-run`} value={run.id} onChange={(e) => pick(e.target.value)}>
            {runs.map((r) => (
              <option key={r.id} value={r.id}>
                {runPickerText(r)}
              </option>
            ))}
          </select>
          <p className="code-run-status">
            <StatusDot status={run.status} />
            <span className="code-run-state">{runStatusLabel(run.status)}</span>
            <span className="code-run-label">{runLabel(run)}</span>
          </p>
        </div>
      )}
      {runsError !== null && (
        <p className="code-error" role="alert">
          {failureText(runsError, "Couldn’t load the runs.")}
        </p>
      )}
      <form
        className="code-ask"
        onSubmit={(event) => {
          event.preventDefault();
          submit();
        }}
      >
        <label htmlFor={`${id}-ask`}>What should the bot build?</label>
        <textarea
          id={`${id}-ask`}
          value={text}
          rows={3}
          placeholder="Ask the bot to change the code, or $ to run a command…"
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && (e.metaKey || e.ctrlKey)) {
              e.preventDefault();
              submit();
            }
          }}
        />
        <div className="code-actions">
          {running && run ? (
            <button type="button" className="code-button" disabled={stop.isPending} onClick={() => stop.mutate(run.id)}>
              Stop
            </button>
          ) : (
            <button type="submit" className="code-button primary" disabled={!ask || start.isPending}>
              {start.isPending ? "Starting…" : "Run"}
            </button>
          )}
          <span className="code-soft">Changes wait for your review.</span>
        </div>
        {start.isError && (
          <p className="code-error" role="alert">
            {failureText(start.error, "Couldn’t start the run.")}
          </p>
        )}
        {stop.isError && (
          <p className="code-error" role="alert">
            {failureText(stop.error, "Couldn’t stop the run.")}
          </p>
        )}
      </form>
      {run ? (
        <RunLog api={api} runId={run.id} />
      ) : (
        <p className="code-soft">
          Describe a change and the bot will edit, run and test it in this workspace. You approve each file before anything is
          written.
        </p>
      )}
    </section>
  );
}
