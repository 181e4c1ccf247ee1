// The Code view: chooses the API, lists the workspaces and shows the selected one or the form.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import type { EntryLike } from "../../core/shell";
import { chooseApi } from "./chooseApi";
import { codeKeys } from "./codeKeys";
import { CreateForm } from "./CreateForm";
import type { CodeApi, Workspace } from "./types";
import { WorkspaceBody } from "./WorkspaceBody";
import { WorkspaceHeader } from "./WorkspaceHeader";

export interface CodeViewProps {
  bots: EntryLike[];
  service: CodeApi;
  sample: () => Promise<CodeApi>;
}

export function CodeView({ bots, service, sample }: CodeViewProps) {
  const choice = useQuery({
    queryKey: codeKeys.api(),
    queryFn: () => chooseApi(service, sample),
    staleTime: Infinity,
    gcTime: Infinity,
    retry: false,
    refetchOnWindowFocus: false,
  });
  if (choice.isPending) return <p className="code-note">Opening workspaces…</p>;
  if (choice.isError)
    return (
      <div className="code-note" role="alert">
        <p>Couldn’t load your workspaces.</p>
        <button type="button" className="code-button" onClick={() => void choice.refetch()}>
          Retry
        </button>
      </div>
    );
  return <Workspaces api={choice.data} bots={bots} />;
}

function Workspaces({ api, bots }: { api: CodeApi; bots: EntryLike[] }) {
  const cache = useQueryClient();
  const list = useQuery({ queryKey: codeKeys.workspaces(), queryFn: () => api.workspaces(), refetchInterval: 15_000 });
  const [picked, setPicked] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const workspaces = list.data ?? [];
  const selected: Workspace | undefined = workspaces.find((w) => w.id === picked) ?? workspaces[0];

  if (list.isPending) return <p className="code-note">Opening workspaces…</p>;
  if (list.isError && workspaces.length === 0)
    return (
      <div className="code-note" role="alert">
        <p>Couldn’t load your workspaces.</p>
        <button type="button" className="code-button" onClick={() => void list.refetch()}>
          Retry
        </button>
      </div>
    );

  if (!selected || creating)
    return (
      <section className="code-empty" aria-labelledby="code-empty-title">
        <h2 id="code-empty-title">{selected ? "New workspace" : "No coding workspaces yet"}</h2>
        <p className="code-soft">
          Check out a repository for one of your bots. It works on your computer, a Cloudflare sandbox, a Kestrelvane server or
          a Tailscale machine.
        </p>
        <CreateForm
          api={api}
          bots={bots}
          cancel={selected ? () => setCreating(false) : null}
          created={async (ws) => {
            await cache.refetchQueries({ queryKey: codeKeys.workspaces() });
            setPicked(ws.id);
            setCreating(false);
          }}
        />
      </section>
    );

  return (
    <div className="code-view">
      <WorkspaceHeader
        api={api}
        workspaces={workspaces}
        selected={selected}
        pick={(id) => setPicked(id)}
        create={() => setCreating(true)}
      />
      <WorkspaceBody key={selected.id} api={api} workspace={selected} />
    </div>
  );
}
