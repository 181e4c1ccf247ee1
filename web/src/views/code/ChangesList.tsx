// The review of a run: its changed files with their decisions, the apply button and, once the
// run is applied, the draft pull request.
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { useMemo } from "react";
import { ChangeIcon, Counts, DecisionMark } from "./ChangeBits";
import { codeKeys, failureText } from "./codeKeys";
import { parseDiff } from "./diff";
import { PullRequestPanel } from "./PullRequestPanel";
import { applyButton, runFinished, runLabel } from "./rules";
import type { CodeApi, Decision, RunDetail } from "./types";
import { useDecide } from "./useDecide";

export interface ChangesListProps {
  api: CodeApi;
  workspace: string;
  detail: RunDetail | null;
  openId: string | null;
  open: (id: string) => void;
}

export function ChangesList({ api, workspace, detail, openId, open }: ChangesListProps) {
  if (!detail) return null;
  return <RunChanges key={detail.run.id} api={api} workspace={workspace} detail={detail} openId={openId} open={open} />;
}

function RunChanges({ api, workspace, detail, openId, open }: ChangesListProps & { detail: RunDetail }) {
  const cache = useQueryClient();
  const { run, changes } = detail;
  const { decide, error } = useDecide(api, run.id);
  const counts = useMemo(() => new Map(changes.map((c) => [c.id, parseDiff(c.diff)])), [changes]);
  const apply = useMutation({
    mutationFn: () => api.apply(run.id),
    onSettled: () => cache.invalidateQueries({ queryKey: codeKeys.all() }),
  });
  const reviewing = run.status === "awaiting_review" && changes.length > 0;
  const button = applyButton(changes, apply.isPending);
  const every = (decision: Decision): void => {
    for (const c of changes) if (c.decision !== decision) void decide(c.id, decision);
  };

  return (
    <section className="code-changes" aria-labelledby={`changes-${run.id}`}>
      <h3 id={`changes-${run.id}`}>
        Changes <span className="code-count">{changes.length}</span>
      </h3>
      {changes.length === 0 ? (
        <p className="code-soft">{runFinished(run) ? "This run changed no files." : "Changes appear here when the run finishes."}</p>
      ) : (
        <ul className="code-change-list">
          {changes.map((c) => {
            const cut = c.path.lastIndexOf("/");
            const parsed = counts.get(c.id);
            return (
              <li key={c.id}>
                <button
                  type="button"
                  className={c.id === openId ? "code-change current" : "code-change"}
                  aria-current={c.id === openId ? "true" : undefined}
                  onClick={() => open(c.id)}
                >
                  <ChangeIcon status={c.status} />
                  <span className="code-change-name">
                    {c.path.slice(cut + 1)}
                    {cut > 0 && <span className="code-soft"> {c.path.slice(0, cut)}</span>}
                  </span>
                  <Counts added={parsed?.added ?? 0} removed={parsed?.removed ?? 0} />
                  <DecisionMark decision={c.decision} />
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {error && (
        <p className="code-error" role="alert">
          {error}
        </p>
      )}
      {reviewing && (
        <div className="code-actions">
          <button type="button" className="code-button" onClick={() => every("accepted")}>
            Accept all
          </button>
          <button type="button" className="code-button" onClick={() => every("rejected")}>
            Reject all
          </button>
          <button
            type="button"
            className="code-button primary"
            disabled={button.disabled}
            title={button.title}
            onClick={() => apply.mutate()}
          >
            {button.label}
          </button>
        </div>
      )}
      {apply.isError && (
        <p className="code-error" role="alert">
          {failureText(apply.error, "Couldn’t apply the changes.")}
        </p>
      )}
      {run.status === "applied" && <PullRequestPanel api={api} workspace={workspace} initialTitle={runLabel(run)} />}
    </section>
  );
}
