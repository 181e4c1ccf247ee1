// One review pair: who builds and who reviews, the draft and the review, and the actions each
// side may take in the pair's status.
import { MessageMarkdown } from "../../../core/render";
import { useActionRunner } from "../useActionRunner";
import type { WorkSpace } from "../workSpace";
import { useWorkQuery, WorkLoader } from "../WorkLoader";
import { loadPairs, pairAction, projectKeys } from "./projectApi";
import { inboxAgents, PAIR_STOPPABLE, type ReviewPair } from "./projectRules";

function PairBody({ space, pair, thread }: { space: WorkSpace; pair: ReviewPair; thread?: string }) {
  const runner = useActionRunner(space.teamId, ["reviews"]);
  const agents = inboxAgents(space.inbox);
  const name = (id: string) => agents.find((a) => a.id === id)?.name || "Bot";
  const act = (action: string) => void runner.run(() => pairAction(space.teamId, thread === undefined ? { action, id: pair.id } : { action, id: pair.id, thread_id: thread }));
  const { status } = pair;
  const draft = pair.draft ?? "";
  const canSend = pair.is_builder && status === "draft" && draft !== "";
  const canReview = pair.is_reviewer && draft !== "" && (status === "pending" || status === "review_failed");
  const canRetry = pair.is_builder && status === "build_failed";
  const canStop = (pair.is_builder || (pair.is_reviewer && status === "reviewing")) && PAIR_STOPPABLE.has(status);
  return (
    <div className="pair-detail">
      <p className="pair-names">
        {name(pair.builder_id)} → {name(pair.reviewer_id)}
      </p>
      {draft !== "" && (
        <div className="pair-text">
          <h5>Draft</h5>
          <MessageMarkdown content={draft} />
        </div>
      )}
      {pair.review && (
        <div className="pair-text">
          <h5>Review</h5>
          <MessageMarkdown content={pair.review} />
        </div>
      )}
      {canSend && <p className="field-hint">The reviewer’s owner will see your objective and draft.</p>}
      {canReview && <p className="field-hint">Use your AI and share the review with the builder’s owner.</p>}
      <div className="button-row">
        {canSend && (
          <button type="button" className="button small primary" disabled={runner.busy} onClick={() => act("send")}>
            Send for review
          </button>
        )}
        {canReview && (
          <>
            <button type="button" className="button small primary" disabled={runner.busy} onClick={() => act("review")}>
              Run review
            </button>
            <button type="button" className="button small" disabled={runner.busy} onClick={() => act("decline")}>
              Decline
            </button>
          </>
        )}
        {canRetry && (
          <button type="button" className="button small" disabled={runner.busy} onClick={() => act("retry")}>
            Retry draft
          </button>
        )}
        {canStop && (
          <button type="button" className="button small" disabled={runner.busy} onClick={() => act("stop")}>
            Stop work
          </button>
        )}
      </div>
      {runner.feedback}
    </div>
  );
}

export function PairDetail({ space, scope, pairId, thread }: { space: WorkSpace; scope: string; pairId: string; thread?: string }) {
  const query = useWorkQuery(projectKeys.pair(space.teamId, scope, pairId), () => loadPairs(space.teamId, pairId, thread));
  return (
    <WorkLoader query={query}>
      {(pairs) => (pairs[0] ? <PairBody space={space} pair={pairs[0]} thread={thread} /> : <p className="project-note">Review unavailable.</p>)}
    </WorkLoader>
  );
}
