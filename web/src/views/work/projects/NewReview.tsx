// The new review form of an open thread: a builder among the user's bots of this team, a reviewer
// among the team's bots shared to collaborate (or the user's other builders), and the objective.
import { useState } from "react";
import { useActionRunner } from "../useActionRunner";
import type { WorkSpace } from "../workSpace";
import { pairAction } from "./projectApi";
import { MESSAGE_UNITS, reviewBuilders, reviewReviewers, type ProjectDetail, type ProjectThread } from "./projectRules";

export function NewReview({ space, detail, thread }: { space: WorkSpace; detail: ProjectDetail; thread: ProjectThread }) {
  const runner = useActionRunner(space.teamId, ["reviews"]);
  const builders = reviewBuilders(space.bots, space.teamId);
  const [builder, setBuilder] = useState(() => (builders.some((b) => b.id === detail.project.lead) ? detail.project.lead : (builders[0]?.id ?? "")));
  const [reviewer, setReviewer] = useState("");
  const [objective, setObjective] = useState(thread.title);
  const reviewers = reviewReviewers(space.inbox, space.teamId, builders, builder);
  if (builders.length === 0 || reviewers.length === 0)
    return <p className="field-hint">Choose two active workspace bots in Messages. A teammate can also share a bot with you for review.</p>;
  const valid = objective.trim() !== "" && builders.some((b) => b.id === builder) && reviewers.some((r) => r.id === reviewer);
  return (
    <form
      className="new-review"
      onSubmit={(event) => {
        event.preventDefault();
        if (!valid) return;
        void runner.run(
          () => pairAction(space.teamId, { action: "build_in_thread", thread_id: thread.id, builder_id: builder, reviewer_id: reviewer, objective: objective.trim() }),
          () => setObjective(""),
        );
      }}
    >
      <div className="field-row">
        <label className="field">
          Builder
          <select
            value={builder}
            onChange={(e) => {
              setBuilder(e.target.value);
              setReviewer("");
            }}
          >
            {builders.map((b) => (
              <option key={b.id} value={b.id}>
                {b.name}
              </option>
            ))}
          </select>
        </label>
        <label className="field">
          Reviewer
          <select value={reviewer} onChange={(e) => setReviewer(e.target.value)}>
            <option value="">Choose reviewer</option>
            {reviewers.map((r) => (
              <option key={r.id} value={r.id}>
                {r.name}
              </option>
            ))}
          </select>
        </label>
      </div>
      <label className="field">
        Review objective
        <textarea rows={3} maxLength={MESSAGE_UNITS} placeholder="Describe what to build" value={objective} onChange={(e) => setObjective(e.target.value)} />
      </label>
      <p className="field-hint">The builder receives only this objective. You choose when to share the draft with the reviewer’s owner.</p>
      {runner.feedback}
      <div className="button-row end">
        <button type="submit" className="button small primary" disabled={!valid || runner.busy}>
          Build draft
        </button>
      </div>
    </form>
  );
}
