// The live log of one run; it keeps to the end while the reader is there.
import { useLayoutEffect, useRef } from "react";
import { STREAM_LABELS } from "./rules";
import type { CodeApi } from "./types";
import { useRunLog } from "./useRunLog";

export function RunLog({ api, runId }: { api: CodeApi; runId: string }) {
  const log = useRunLog(api, runId);
  const list = useRef<HTMLOListElement>(null);
  const atEnd = useRef(true);
  const count = log.lines.length;

  useLayoutEffect(() => {
    const el = list.current;
    if (el && atEnd.current) el.scrollTop = el.scrollHeight;
  }, [count]);

  return (
    <section className="code-log" aria-label="Run log">
      <h3>
        Log {!log.done && <span className="code-live">Live</span>}
      </h3>
      {log.error && (
        <p className="code-error" role="alert">
          {log.error}
        </p>
      )}
      {count === 0 ? (
        <p className="code-soft">Waiting…</p>
      ) : (
        <ol
          ref={list}
          className="code-log-lines"
          tabIndex={0}
          onScroll={(e) => {
            const el = e.currentTarget;
            atEnd.current = el.scrollHeight - el.scrollTop - el.clientHeight <= 24;
          }}
        >
          {log.lines.map((line) => (
            <li key={line.seq} className={`code-log-line ${line.stream}`}>
              <span className="visually-hidden">{STREAM_LABELS[line.stream] ?? "System"}: </span>
              {line.text}
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}
