// After an apply: the title of the draft pull request and its outcome.
import { useMutation } from "@tanstack/react-query";
import { useId, useState } from "react";
import { openPullRequest, pullRequestError } from "./pullRequest";
import type { CodeApi } from "./types";

const TITLE_UNITS = 200;

export function PullRequestPanel({ api, workspace, initialTitle }: { api: CodeApi; workspace: string; initialTitle: string }) {
  const id = useId();
  const [title, setTitle] = useState(initialTitle.slice(0, TITLE_UNITS));
  const open = useMutation({ mutationFn: () => openPullRequest(api, workspace, title.trim()) });
  return (
    <div className="code-pr">
      <p>Accepted changes are committed.</p>
      {open.isSuccess ? (
        <p>
          Committed.{" "}
          <a href={open.data.url} target="_blank" rel="noreferrer noopener">
            Pull request #{open.data.number}
          </a>
        </p>
      ) : (
        <form
          onSubmit={(event) => {
            event.preventDefault();
            if (!open.isPending && title.trim() !== "") open.mutate();
          }}
        >
          <label htmlFor={`${id}-title`}>Title</label>
          <input
            id={`${id}-title`}
            value={title}
            maxLength={TITLE_UNITS}
            onChange={(e) => setTitle(e.target.value.slice(0, TITLE_UNITS))}
          />
          <button type="submit" className="code-button primary" disabled={open.isPending || title.trim() === ""}>
            {open.isPending ? "Opening…" : "Open draft pull request"}
          </button>
        </form>
      )}
      {open.isError && (
        <p className="code-error" role="alert">
          {pullRequestError(open.error)}
        </p>
      )}
    </div>
  );
}
