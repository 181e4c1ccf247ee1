// The posts of a thread: author, file and content, and the bot's answer block with its plan
// buttons, "Stop" while working, and the file edit review of a proposed edit.
import { Check } from "lucide-react";
import { MessageMarkdown } from "../../../core/render";
import { useActionRunner } from "../useActionRunner";
import type { WorkSpace } from "../workSpace";
import { FileEditReview } from "./FileEditReview";
import { PROJECT_LISTS, projectAction } from "./projectApi";
import { hasThreadTitled, parsePlan, type ProjectDetail, type ProjectPost, type ProjectThread } from "./projectRules";

function authorName(space: WorkSpace, id: string): string {
  if (id === space.userId) return "You";
  return space.members.find((m) => m.id === id)?.name ?? "Former member";
}

function Answer({ space, detail, thread, post }: { space: WorkSpace; detail: ProjectDetail; thread: ProjectThread; post: ProjectPost }) {
  const runner = useActionRunner(space.teamId, PROJECT_LISTS);
  const { project } = detail;
  const steer = project.canManage || project.canLead;
  const plan = post.kind === "plan" ? parsePlan(post.reply) : null;
  let body;
  if (post.status === "working") {
    body = (
      <div className="answer-working">
        <span>Working…</span>
        {(post.author === space.userId || project.canManage) && (
          <button
            type="button"
            className="button small"
            disabled={runner.busy}
            onClick={() => void runner.run(() => projectAction(space.teamId, { action: "stop", room: project.id, thread: thread.id, post: post.id }))}
          >
            Stop
          </button>
        )}
      </div>
    );
  } else if (plan) {
    body = (
      <ul className="plan-list">
        {plan.map((title) => {
          const exists = hasThreadTitled(detail.threads, title);
          return (
            <li key={title}>
              <button
                type="button"
                className={exists ? "plan-entry done" : "plan-entry"}
                disabled={!steer || exists || runner.busy}
                onClick={() => void runner.run(() => projectAction(space.teamId, { action: "thread", room: project.id, title }))}
              >
                {exists && <Check size={14} aria-label="Added" />}
                {title}
              </button>
            </li>
          );
        })}
      </ul>
    );
  } else {
    body = <MessageMarkdown content={post.reply ?? post.status} />;
  }
  return (
    <div className="post-answer">
      <p className="answer-head">{post.botName || project.leadName}</p>
      {body}
      {runner.feedback}
    </div>
  );
}

export function PostList({ space, detail, thread }: { space: WorkSpace; detail: ProjectDetail; thread: ProjectThread }) {
  if (detail.posts.length === 0) return <p className="project-note">No messages yet.</p>;
  return (
    <ol className="project-posts" aria-label="Messages">
      {detail.posts.map((post) => (
        <li key={post.id} className="project-post">
          <p className="post-meta">
            {authorName(space, post.author)}
            {post.filePath ? ` · ${post.filePath}` : ""}
          </p>
          <div className="post-content">
            <MessageMarkdown content={post.content} />
          </div>
          {(post.botName || post.reply || post.status !== "sent") && <Answer space={space} detail={detail} thread={thread} post={post} />}
          {post.file && post.filePath && post.reply && <FileEditReview teamId={space.teamId} post={post as ProjectPost & { file: string; filePath: string; reply: string }} />}
        </li>
      ))}
    </ol>
  );
}
