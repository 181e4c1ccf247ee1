// A task's discussion: its replies and a mention composer whose request id is kept per reply.
import { useRef, useState } from "react";
import { MessageMarkdown } from "../../../core/render";
import { shortDate } from "../dates";
import { IdempotencyKeeper } from "../keeper";
import { MentionComposer } from "../MentionComposer";
import { EMPTY_DRAFT, serializeDraft, type MentionDraft } from "../mentions";
import { useActionRunner } from "../useActionRunner";
import { useWorkQuery, WorkLoader } from "../WorkLoader";
import { workKey } from "../workKeys";
import { commentOnTask, loadTaskComments } from "./taskApi";
import { DESCRIPTION_LIMIT } from "./taskRules";

export function Discussion({ teamId, taskId, personal }: { teamId: string; taskId: string; personal: boolean }) {
  const comments = useWorkQuery(workKey(teamId, "taskComments", taskId), () => loadTaskComments(taskId));
  const runner = useActionRunner(teamId, ["tasks", "taskComments"]);
  const [draft, setDraft] = useState<MentionDraft>(EMPTY_DRAFT);
  const keeper = useRef(new IdempotencyKeeper());
  const text = draft.value.trim();
  const tooLong = text.length > DESCRIPTION_LIMIT;

  const send = () => {
    if (runner.busy || text === "" || tooLong) return;
    const body = serializeDraft(draft);
    const id = keeper.current.idFor(body);
    void runner.run(
      () => commentOnTask(taskId, body, id),
      () => {
        setDraft(EMPTY_DRAFT);
        keeper.current.clear();
      },
    );
  };

  return (
    <section className="task-discussion" aria-label="Discussion">
      <h4>Discussion</h4>
      <WorkLoader query={comments}>
        {(list) => (
          <ul className="comment-list">
            {list.map((c) => (
              <li key={c.id} className="comment">
                <div className="comment-body">
                  <div className="comment-head">
                    <span className="comment-name">{c.author?.name || "Team member"}</span>
                    <span className="comment-meta">{shortDate(c.created_at)}</span>
                  </div>
                  <MessageMarkdown content={c.content} />
                </div>
              </li>
            ))}
          </ul>
        )}
      </WorkLoader>
      <form
        className="post-composer comment"
        onSubmit={(event) => {
          event.preventDefault();
          send();
        }}
      >
        <MentionComposer
          teamId={teamId}
          scope={personal ? "none" : "task"}
          draft={draft}
          onDraft={setDraft}
          label="Reply"
          placeholder={personal ? "Add a reply" : "Add a reply or @mention"}
          rows={2}
          atLabel="Mention a person"
        />
        {tooLong && (
          <p className="work-error" role="alert">
            Replies can have up to 5,000 characters.
          </p>
        )}
        {runner.feedback}
        <div className="composer-actions">
          <button type="submit" className="button primary small" disabled={runner.busy || text === "" || tooLong}>
            Send comment
          </button>
        </div>
      </form>
    </section>
  );
}
