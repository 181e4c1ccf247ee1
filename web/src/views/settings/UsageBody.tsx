import type { UseQueryResult } from "@tanstack/react-query";
import { formatCount, routeLabel, unreportedNote, usageLabel, type Usage } from "./usage";

/** The content of "AI usage": totals, one row per model and route, and the unreported note. */
export function UsageBody({ usage }: { usage: UseQueryResult<Usage> }) {
  if (!usage.data) {
    if (usage.isError)
      return (
        <button type="button" className="button" onClick={() => void usage.refetch()}>
          Retry loading usage
        </button>
      );
    return <p className="settings-note">Loading usage…</p>;
  }
  const u = usage.data;
  return (
    <div className="usage">
      <p className="settings-note">Last {u.days ?? 30} days</p>
      <dl className="usage-totals">
        <div>
          <dt>Input</dt>
          <dd>{formatCount(u.input_tokens ?? 0)}</dd>
        </div>
        <div>
          <dt>Output</dt>
          <dd>{formatCount(u.output_tokens ?? 0)}</dd>
        </div>
      </dl>
      {(u.breakdown ?? []).length > 0 && (
        <ul className="usage-rows">
          {(u.breakdown ?? []).map((r, i) => (
            <li key={`${r.model}|${r.provider}|${r.route}|${i}`}>
              <span className="usage-model">{r.model || r.provider}</span>
              <span className="settings-note">{routeLabel(r.route)}</span>
              <span className="usage-label">{usageLabel(r)}</span>
            </li>
          ))}
        </ul>
      )}
      {(u.unreported_calls ?? 0) !== 0 && <p className="settings-note">{unreportedNote(u.unreported_calls ?? 0)}</p>}
    </div>
  );
}
