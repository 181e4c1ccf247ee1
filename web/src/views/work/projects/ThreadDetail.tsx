// One thread opened: its actions (complete or reopen, plan and summarise in the project chat,
// start with the lead), its posts, the composer and, in open threads, Build & Review.
import type { QueryKey } from "@tanstack/react-query";
import { useCallback } from "react";
import { useActionRunner } from "../useActionRunner";
import { useActivePoller } from "../useActivePoller";
import type { WorkSpace } from "../workSpace";
import { useWorkQuery, WorkLoader } from "../WorkLoader";
import { isWorkListKey } from "../workKeys";
import { loadProject, PROJECT_LISTS, projectAction, projectKeys } from "./projectApi";
import { isProjectChat, type ProjectDetail, type ProjectThread } from "./projectRules";
import { PostList } from "./PostList";
import { PairList } from "./PairList";
import { ThreadComposer } from "./ThreadComposer";

export function ThreadDetail({ space, detail, thread }: { space: WorkSpace; detail: ProjectDetail; thread: ProjectThread }) {
  const { project } = detail;
  const query = useWorkQuery(projectKeys.thread(space.teamId, project.id, thread.id), () => loadProject(space.teamId, project.id, thread.id));
  const runner = useActionRunner(space.teamId, PROJECT_LISTS);
  const current = query.data?.threads.find((t) => t.id === thread.id) ?? thread;
  const working = current.working;
  const matches = useCallback(
    (key: QueryKey) => isWorkListKey(key, space.teamId, ["thread"]) && key[3] === project.id && key[4] === thread.id,
    [space.teamId, project.id, thread.id],
  );
  useActivePoller(working, matches);
  const chat = isProjectChat(thread, project.id);
  const steer = project.canManage || project.canLead;
  const version = String(project.leadVersion);
  const act = (body: Record<string, unknown>) => void runner.run(() => projectAction(space.teamId, { room: project.id, thread: thread.id, ...body }));
  const disabled = working || runner.busy;
  return (
    <div className="thread-detail">
      <WorkLoader query={query}>
        {(loaded) => (
          <>
            <div className="button-row">
              {!chat && steer && (
                <button type="button" className="button small" disabled={disabled} onClick={() => act({ action: current.done ? "reopen" : "done" })}>
                  {current.done ? "Reopen" : "Mark complete"}
                </button>
              )}
              {chat && project.canLead && (
                <>
                  <button type="button" className="button small" disabled={disabled} onClick={() => act({ action: "plan", version })}>
                    Plan threads
                  </button>
                  <button type="button" className="button small" disabled={disabled} onClick={() => act({ action: "recap", version })}>
                    Summarize progress
                  </button>
                </>
              )}
              {!chat && !current.done && project.canLead && loaded.posts.length === 0 && (
                <button type="button" className="button small" disabled={disabled} onClick={() => act({ action: "start", version })}>
                  Start with {project.leadName}
                </button>
              )}
            </div>
            {runner.feedback}
            <PostList space={space} detail={loaded} thread={current} />
            {!current.done && <ThreadComposer space={space} detail={loaded} thread={current} />}
            <PairList space={space} detail={loaded} thread={current} />
          </>
        )}
      </WorkLoader>
    </div>
  );
}
