// Build & Review: the pairs of one thread (with the new review form in an open thread) or of all
// threads ("Review history"). Refreshed by the active poller while a pair builds or reviews.
import type { QueryKey } from "@tanstack/react-query";
import { useCallback, useState } from "react";
import { useActivePoller } from "../useActivePoller";
import type { WorkSpace } from "../workSpace";
import { useWorkQuery, WorkLoader } from "../WorkLoader";
import { isWorkListKey } from "../workKeys";
import { NewReview } from "./NewReview";
import { PairDetail } from "./PairDetail";
import { loadPairs, projectKeys } from "./projectApi";
import { pairActive, statusText, type ProjectDetail, type ProjectThread } from "./projectRules";

export interface PairListProps {
  space: WorkSpace;
  /** Absent in the history view. */
  detail?: ProjectDetail;
  thread?: ProjectThread;
}

export function PairList({ space, detail, thread }: PairListProps) {
  const scope = thread?.id ?? "all";
  const query = useWorkQuery(projectKeys.reviews(space.teamId, scope), () => loadPairs(space.teamId, "summary", thread?.id));
  const [expanded, setExpanded] = useState<string | null>(null);
  const active = pairActive(query.data ?? []);
  const matches = useCallback((key: QueryKey) => isWorkListKey(key, space.teamId, ["reviews"]) && key[3] === scope, [space.teamId, scope]);
  useActivePoller(active, matches);
  return (
    <section className="pair-section" aria-label="Build & Review">
      {thread && <h4 className="pair-heading">Build &amp; Review</h4>}
      <WorkLoader query={query}>
        {(pairs) =>
          pairs.length === 0 ? (
            <p className="project-note">No reviews yet.</p>
          ) : (
            <ul className="pair-list">
              {pairs.map((p) => (
                <li key={p.id} className={expanded === p.id ? "pair-row expanded" : "pair-row"}>
                  <button type="button" className="pair-summary" aria-expanded={expanded === p.id} onClick={() => setExpanded((c) => (c === p.id ? null : p.id))}>
                    {!thread && <span className="pair-thread">{p.thread_title}</span>}
                    <span className="pair-objective">{p.objective}</span>
                    <span className="pair-status">{statusText(p.status)}</span>
                  </button>
                  {expanded === p.id && <PairDetail space={space} scope={scope} pairId={p.id} thread={thread?.id} />}
                </li>
              ))}
            </ul>
          )
        }
      </WorkLoader>
      {thread && detail && !thread.done && <NewReview space={space} detail={detail} thread={thread} />}
    </section>
  );
}
