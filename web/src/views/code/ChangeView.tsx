// One change of a run: its diff with old and new line numbers, and the decision buttons.
import { useMemo } from "react";
import { Counts, DecisionMark } from "./ChangeBits";
import { parseDiff } from "./diff";
import { languageOf } from "./rules";
import { ViewerHead } from "./ViewerHead";
import type { Change, CodeApi, Run } from "./types";
import { useDecide } from "./useDecide";
import { useHighlighter } from "./useHighlighter";

export interface ChangeViewProps {
  api: CodeApi;
  run: Run;
  change: Change;
  back: (() => void) | null;
}

const SIGN = { add: "+", del: "−", ctx: "" } as const;
const SPOKEN = { add: "Added: ", del: "Removed: ", ctx: "" } as const;

export function ChangeView({ api, run, change, back }: ChangeViewProps) {
  const parsed = useMemo(() => parseDiff(change.diff), [change.diff]);
  const language = languageOf(change.path);
  const highlight = useHighlighter(language !== null);
  const { decide, error } = useDecide(api, run.id);
  const reviewing = run.status === "awaiting_review";
  const title = change.status === "renamed" && change.old_path ? `${change.old_path} → ${change.path}` : change.path;

  return (
    <article className="code-viewer" aria-label={title}>
      <ViewerHead title={title} back={back}>
        <Counts added={parsed.added} removed={parsed.removed} />
        {reviewing ? (
          <span className="code-decide">
            <button
              type="button"
              className="code-button"
              aria-pressed={change.decision === "rejected"}
              onClick={() => void decide(change.id, "rejected")}
            >
              Reject
            </button>
            <button
              type="button"
              className="code-button"
              aria-pressed={change.decision === "accepted"}
              onClick={() => void decide(change.id, "accepted")}
            >
              Accept
            </button>
          </span>
        ) : (
          <DecisionMark decision={change.decision} />
        )}
      </ViewerHead>
      {error && (
        <p className="code-error" role="alert">
          {error}
        </p>
      )}
      {parsed.hunks.length === 0 ? (
        <p className="code-soft">{change.status === "deleted" ? "This file is deleted." : "No text changes to show."}</p>
      ) : (
        <div className="code-diff" tabIndex={0}>
          {parsed.hunks.map((hunk, h) => (
            <table key={h} className="code-hunk">
              <thead>
                <tr>
                  <th colSpan={4} scope="colgroup">
                    {hunk.header}
                  </th>
                </tr>
              </thead>
              <tbody>
                {hunk.lines.map((row, i) => {
                  const html = highlight && language ? highlight(language, row.text) : null;
                  return (
                    <tr key={i} className={`code-row ${row.kind}`}>
                      <td className="code-num">{row.old ?? ""}</td>
                      <td className="code-num">{row.new ?? ""}</td>
                      <td className="code-sign" aria-hidden="true">
                        {SIGN[row.kind]}
                      </td>
                      <td className="code-cell">
                        {SPOKEN[row.kind] && <span className="visually-hidden">{SPOKEN[row.kind]}</span>}
                        {html !== null ? <code dangerouslySetInnerHTML={{ __html: html }} /> : <code>{row.text}</code>}
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          ))}
        </div>
      )}
    </article>
  );
}
