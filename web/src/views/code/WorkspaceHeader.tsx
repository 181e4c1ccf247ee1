// The header bar: the workspace picker, its status, machine and branch, and the sample tag.
import { useId } from "react";
import { StatusDot } from "./StatusDot";
import { workspaceStatusText } from "./rules";
import type { CodeApi, Workspace } from "./types";

export interface WorkspaceHeaderProps {
  api: CodeApi;
  workspaces: Workspace[];
  selected: Workspace;
  pick: (id: string) => void;
  create: () => void;
}

const NEW = "\u0000new";

export function WorkspaceHeader({ api, workspaces, selected, pick, create }: WorkspaceHeaderProps) {
  const id = useId();
  const parts = [workspaceStatusText(selected)];
  if (selected.target === "device" && selected.machine) parts.push(selected.machine);
  if (selected.branch) parts.push(selected.branch);
  return (
    <header className="code-header">
      <label className="visually-hidden" htmlFor={id}>
        Workspace
      </label>
      <select
        id={id}
        className="code-picker"
        value={selected.id}
        onChange={(e) => (e.target.value === NEW ? create() : pick(e.target.value))}
      >
        {workspaces.map((w) => (
          <option key={w.id} value={w.id}>
            {w.name}
          </option>
        ))}
        {!api.preview && <option value={NEW}>New workspace…</option>}
      </select>
      <span className="code-status">
        <StatusDot status={selected.status} />
        <span>{parts.join(" · ")}</span>
      </span>
      {selected.last_error && (
        <span className="code-last-error" title={selected.last_error}>
          {selected.last_error}
        </span>
      )}
      {api.preview && (
        <span className="code-tag" title="The workspaces API isn’t live">
          Sample data
        </span>
      )}
    </header>
  );
}
