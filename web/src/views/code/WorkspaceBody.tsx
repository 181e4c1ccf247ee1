// One workspace: its files, the open file or change, the bot's runs with their log, and the
// review of the selected run. Side by side on wide screens, one pane at a time on narrow ones.
import { useQuery } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";
import { AgentPanel } from "./AgentPanel";
import { ChangesList } from "./ChangesList";
import { ChangeView } from "./ChangeView";
import { codeKeys } from "./codeKeys";
import { FileTree } from "./FileTree";
import { FileView } from "./FileView";
import { MoveBanner } from "./MoveBanner";
import { runFinished } from "./rules";
import type { CodeApi, Workspace } from "./types";
import { useCodeWide } from "./useCodeWide";

export type Opened = { kind: "file"; path: string } | { kind: "change"; id: string } | null;
type Pane = "files" | "review" | "agent";

export function WorkspaceBody({ api, workspace }: { api: CodeApi; workspace: Workspace }) {
  const wide = useCodeWide();
  const [pickedRun, setPickedRun] = useState<string | null>(null);
  const [opened, setOpened] = useState<Opened>(null);
  const [pane, setPane] = useState<Pane>("agent");
  const seenReview = useRef(new Set<string>());

  const runs = useQuery({
    queryKey: codeKeys.runs(workspace.id),
    queryFn: () => api.runs(workspace.id),
    refetchInterval: (query) => ((query.state.data ?? []).some((r) => !runFinished(r)) ? 2000 : 15_000),
  });
  const list = runs.data ?? [];
  const run = list.find((r) => r.id === pickedRun) ?? list[0] ?? null;
  const detail = useQuery({
    queryKey: codeKeys.run(run?.id ?? ""),
    queryFn: () => api.run(run?.id ?? ""),
    enabled: run !== null,
    refetchInterval: (query) => {
      const status = query.state.data?.run.status ?? run?.status ?? "running";
      return runFinished({ status }) ? false : 2000;
    },
  });
  // A run that finishes while its detail shows it running is read once more.
  const detailStatus = detail.data?.run.status;
  const refetchDetail = detail.refetch;
  useEffect(() => {
    if (run && detailStatus && run.status !== detailStatus && runFinished(run)) void refetchDetail();
  }, [run, detailStatus, refetchDetail]);

  const changes = detail.data?.changes ?? [];
  const awaiting = detail.data?.run.status === "awaiting_review";
  useEffect(() => {
    const id = detail.data?.run.id;
    if (!id || !awaiting || changes.length === 0 || seenReview.current.has(id)) return;
    seenReview.current.add(id);
    const first = changes[0];
    if (opened === null && wide && first) setOpened({ kind: "change", id: first.id });
  }, [detail.data, awaiting, changes, opened, wide]);

  const pending = changes.filter((c) => c.decision === "pending").length;
  const openChange = opened?.kind === "change" ? changes.find((c) => c.id === opened.id) : undefined;
  const back = wide ? null : () => setOpened(null);

  const main =
    opened?.kind === "file" ? (
      <FileView api={api} workspace={workspace.id} path={opened.path} back={back} />
    ) : openChange && detail.data ? (
      <ChangeView api={api} run={detail.data.run} change={openChange} back={back} />
    ) : null;

  const files = (
    <FileTree
      api={api}
      workspace={workspace.id}
      openPath={opened?.kind === "file" ? opened.path : null}
      open={(path) => setOpened({ kind: "file", path })}
      ready={workspace.status !== "opening" && workspace.status !== "moving"}
    />
  );
  const agent = (
    <AgentPanel
      api={api}
      workspace={workspace.id}
      runs={list}
      runsError={runs.isError ? runs.error : null}
      run={run}
      pick={(id) => setPickedRun(id)}
      started={(id) => {
        setPickedRun(id);
        setOpened(null);
      }}
    />
  );
  const review = (
    <ChangesList
      api={api}
      workspace={workspace.id}
      detail={detail.data ?? null}
      openId={openChange?.id ?? null}
      open={(id) => setOpened({ kind: "change", id })}
    />
  );

  return (
    <>
      <MoveBanner api={api} workspace={workspace} />
      {wide ? (
        <div className="code-panes">
          <nav className="code-files" aria-label="Files">
            {files}
          </nav>
          <section className="code-main" aria-label="Viewer">
            {main ?? <p className="code-soft code-placeholder">Open a file or a change to see it here.</p>}
          </section>
          <aside className="code-side" aria-label="Bot">
            {agent}
            {review}
          </aside>
        </div>
      ) : (
        <div className="code-narrow">
          <div className="code-tabs" role="tablist" aria-label="Workspace panes">
            {(["files", "review", "agent"] as const).map((p) => (
              <button
                key={p}
                type="button"
                role="tab"
                aria-selected={opened === null && pane === p}
                className="code-tab"
                onClick={() => {
                  setOpened(null);
                  setPane(p);
                }}
              >
                {p === "files" ? "Files" : p === "review" ? `Review${pending > 0 ? ` ${pending}` : ""}` : "Agent"}
              </button>
            ))}
          </div>
          <div className="code-narrow-pane">{main ?? (pane === "files" ? files : pane === "review" ? review : agent)}</div>
        </div>
      )}
    </>
  );
}
