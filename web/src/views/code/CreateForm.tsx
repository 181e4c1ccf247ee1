// The form that checks out a repository for one of the user's bots.
import { useMutation } from "@tanstack/react-query";
import { useId, useState } from "react";
import type { EntryLike } from "../../core/shell";
import { failureText } from "./codeKeys";
import { TARGET_LABELS, TARGETS } from "./rules";
import type { CodeApi, Target, Workspace } from "./types";

export interface CreateFormProps {
  api: CodeApi;
  bots: EntryLike[];
  cancel: (() => void) | null;
  created: (workspace: Workspace) => Promise<void>;
}

export function CreateForm({ api, bots, cancel, created }: CreateFormProps) {
  const id = useId();
  const [bot, setBot] = useState(bots[0]?.id ?? "");
  const [repo, setRepo] = useState("");
  const [branch, setBranch] = useState("");
  const [target, setTarget] = useState<Target>("device");
  const create = useMutation({
    mutationFn: () => api.create({ agent_id: bot, repo: repo.trim(), branch: branch.trim(), target }),
    onSuccess: (ws) => created(ws),
  });

  if (api.preview) return <p className="code-soft">Workspaces open once the coding API is live.</p>;
  if (bots.length === 0) return <p className="code-soft">Create a bot first. Each workspace belongs to one of your bots.</p>;

  return (
    <form
      className="code-form"
      onSubmit={(event) => {
        event.preventDefault();
        if (!create.isPending) create.mutate();
      }}
    >
      <label htmlFor={`${id}-bot`}>Bot</label>
      <select id={`${id}-bot`} required value={bot} onChange={(e) => setBot(e.target.value)}>
        {bots.map((b) => (
          <option key={b.id} value={b.id}>
            {b.name}
          </option>
        ))}
      </select>
      <label htmlFor={`${id}-repo`}>Repository</label>
      <input
        id={`${id}-repo`}
        required
        value={repo}
        placeholder="owner/name or https://…"
        autoComplete="off"
        autoCapitalize="off"
        autoCorrect="off"
        spellCheck={false}
        onChange={(e) => setRepo(e.target.value)}
      />
      <label htmlFor={`${id}-branch`}>
        Branch <span className="code-soft">optional</span>
      </label>
      <input
        id={`${id}-branch`}
        value={branch}
        placeholder="New branch for the bot"
        autoComplete="off"
        autoCapitalize="off"
        autoCorrect="off"
        spellCheck={false}
        onChange={(e) => setBranch(e.target.value)}
      />
      <label htmlFor={`${id}-target`}>Runs on</label>
      <select id={`${id}-target`} value={target} onChange={(e) => setTarget(e.target.value as Target)}>
        {TARGETS.map((t) => (
          <option key={t} value={t}>
            {TARGET_LABELS[t]}
          </option>
        ))}
      </select>
      {create.isError && (
        <p className="code-error" role="alert">
          {failureText(create.error, "Couldn’t create the workspace.")}
        </p>
      )}
      <div className="code-actions">
        <button type="submit" className="code-button primary" disabled={create.isPending || bot === "" || repo.trim() === ""}>
          {create.isPending ? "Creating…" : "Create workspace"}
        </button>
        {cancel && (
          <button type="button" className="code-button" onClick={cancel}>
            Cancel
          </button>
        )}
      </div>
    </form>
  );
}
