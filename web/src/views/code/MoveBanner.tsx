// The note that offers to move a workspace to the user's primary machine.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { codeKeys, failureText } from "./codeKeys";
import type { CodeApi, Workspace } from "./types";

export function MoveBanner({ api, workspace }: { api: CodeApi; workspace: Workspace }) {
  const cache = useQueryClient();
  const primary = useQuery({
    queryKey: codeKeys.primary(),
    queryFn: () => api.primary(),
    staleTime: 30_000,
    enabled: workspace.primary === false,
  });
  const move = useMutation({
    mutationFn: (machine: NonNullable<typeof primary.data>) => api.move(workspace.id, machine),
    onSettled: () => cache.invalidateQueries({ queryKey: codeKeys.all() }),
  });
  const machine = primary.data;
  if (workspace.primary !== false || !machine) return null;
  if (workspace.status === "moving" || workspace.status === "opening" || workspace.status === "running") return null;
  return (
    <div className="code-banner" role="status">
      <p>
        This workspace isn’t on your primary machine, {machine.label}
        {machine.online ? "" : " (offline)"}.
      </p>
      <button
        type="button"
        className="code-button"
        title="Uncommitted work comes along. Ignored files are rebuilt there."
        disabled={!machine.online || move.isPending}
        onClick={() => move.mutate(machine)}
      >
        {move.isPending ? "Moving…" : "Move it there"}
      </button>
      {move.isError && (
        <p className="code-error" role="alert">
          {failureText(move.error, "Couldn’t move it.")}
        </p>
      )}
    </div>
  );
}
