// A post's comment list, refreshed every 3 seconds while a bot is still writing, and its composer.
import { Avatar } from "../../../core/shell";
import { MessageMarkdown } from "../../../core/render";
import { shortDate } from "../dates";
import { useWorkQuery, WorkLoader } from "../WorkLoader";
import { WAITING_COMMENTS_MS, WORK_REFRESH_MS, workKey } from "../workKeys";
import { loadPostComments, type PostComment } from "./feedApi";
import { PostComposer } from "./PostComposer";

const waiting = (list: PostComment[] | undefined): boolean => !!list?.some((c) => c.bot_state === "waiting");

export function PostComments({ teamId, postId, personal }: { teamId: string; postId: string; personal: boolean }) {
  const query = useWorkQuery(workKey(teamId, "postComments", postId), () => loadPostComments(postId), {
    refetchInterval: (data) => (waiting(data) ? WAITING_COMMENTS_MS : WORK_REFRESH_MS),
  });
  return (
    <div className="post-comments">
      <WorkLoader query={query} loading="Loading comments…" failure="Couldn’t load comments.">
        {(comments) => (
          <ul className="comment-list">
            {comments.map((c) => {
              const bot = !!c.agent;
              const name = c.agent?.name || c.author?.name || "Team member";
              return (
                <li key={c.id} className="comment">
                  <Avatar name={name} bot={bot} size={28} avatar={bot ? null : (c.author?.avatar_url ?? null)} decorative />
                  <div className="comment-body">
                    <div className="comment-head">
                      <span className="comment-name">{name}</span>
                      <span className="comment-meta">
                        {bot ? "AI · " : ""}
                        {shortDate(c.created_at)}
                      </span>
                    </div>
                    {c.bot_state === "waiting" && c.content === "" ? (
                      <p className="comment-waiting">Writing…</p>
                    ) : (
                      <MessageMarkdown content={c.content} />
                    )}
                  </div>
                </li>
              );
            })}
          </ul>
        )}
      </WorkLoader>
      <PostComposer teamId={teamId} personal={personal} postId={postId} />
    </div>
  );
}
