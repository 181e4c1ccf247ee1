// One post of the feed: author, date, text, photos, like, comments and deletion.
import { useQueryClient } from "@tanstack/react-query";
import { Heart, MessageSquare, Trash2 } from "lucide-react";
import { memo, useState } from "react";
import { uploadOrigin, uploadPathPattern } from "../../../core/api";
import { MessageMarkdown } from "../../../core/render";
import { Avatar, SheetDialog } from "../../../core/shell";
import { likeState } from "../composerRules";
import { shortDate } from "../dates";
import { feedErrorText } from "../errors";
import { countRender } from "../useRenderCount";
import { refreshWorkLists } from "../workKeys";
import { deletePost, setLike, type Post } from "./feedApi";
import { PostComments } from "./PostComments";

export interface PostCardProps {
  post: Post;
  teamId: string;
  personal: boolean;
  /** The author or a team leader may delete it. */
  deletable: boolean;
  open: boolean;
  onToggle: (postId: string) => void;
}

function DeleteSheet({ post, teamId, close }: { post: Post; teamId: string; close: () => void }) {
  const cache = useQueryClient();
  const [running, setRunning] = useState(false);
  const [error, setError] = useState("");
  const run = async () => {
    setRunning(true);
    setError("");
    try {
      await deletePost(post.id);
      await refreshWorkLists(cache, teamId, ["posts"]);
      close();
    } catch (failure) {
      setError(feedErrorText(failure));
      setRunning(false);
    }
  };
  return (
    <SheetDialog title="Delete this post?" close={() => !running && close()}>
      <div className="confirm-sheet">
        <p>This removes the post and its comments for everyone.</p>
        {error && (
          <p className="work-error" role="alert">
            {error}
          </p>
        )}
        <div className="button-row end">
          <button type="button" className="button" disabled={running} onClick={close}>
            Cancel
          </button>
          <button type="button" className="button primary danger" disabled={running} onClick={() => void run()}>
            Delete post
          </button>
        </div>
      </div>
    </SheetDialog>
  );
}

function LikeButton({ post, teamId }: { post: Post; teamId: string }) {
  const cache = useQueryClient();
  const [requested, setRequested] = useState<boolean | null>(null);
  const [error, setError] = useState("");
  const shown = likeState(post, requested);
  const change = async () => {
    if (requested !== null) return;
    const next = !shown.liked;
    setRequested(next);
    setError("");
    try {
      await setLike(post.id, next);
      await refreshWorkLists(cache, teamId, ["posts"]);
    } catch (failure) {
      setError(feedErrorText(failure));
    } finally {
      setRequested(null);
    }
  };
  return (
    <>
      <button
        type="button"
        className={shown.liked ? "post-action liked" : "post-action"}
        aria-label={shown.label}
        aria-pressed={shown.liked}
        disabled={requested !== null}
        onClick={() => void change()}
      >
        <Heart size={16} aria-hidden="true" fill={shown.liked ? "currentColor" : "none"} />
        <span aria-hidden="true">{shown.count}</span>
      </button>
      {error && (
        <span className="work-error inline" role="alert">
          {error}
        </span>
      )}
    </>
  );
}

export const PostCard = memo(function PostCard({ post, teamId, personal, deletable, open, onToggle }: PostCardProps) {
  countRender("post");
  const [deleting, setDeleting] = useState(false);
  const name = post.author?.name || "Team member";
  const images = (post.images ?? []).filter((path) => typeof path === "string" && uploadPathPattern.test(path));
  return (
    <article className="post-card" aria-label={`Post by ${name}`}>
      <header className="post-head">
        <Avatar name={name} size={36} avatar={post.author?.avatar_url ?? null} decorative />
        <div className="post-who">
          <span className="post-name">{name}</span>
          <span className="post-meta">
            {post.post_type === "task" ? "Task · " : ""}
            {shortDate(post.created_at)}
          </span>
        </div>
      </header>
      {post.content !== "" && (
        <div className="post-content">
          <MessageMarkdown content={post.content} />
        </div>
      )}
      {images.length > 0 && (
        <div className={`post-images count-${images.length}`}>
          {images.map((path, i) => (
            <img key={path} src={uploadOrigin() + path} alt={`Post attachment ${i + 1}`} loading="lazy" />
          ))}
        </div>
      )}
      <footer className="post-actions">
        <LikeButton post={post} teamId={teamId} />
        <button type="button" className="post-action" aria-expanded={open} aria-label={`Comments, ${post.comments_count}`} onClick={() => onToggle(post.id)}>
          <MessageSquare size={16} aria-hidden="true" />
          <span aria-hidden="true">{post.comments_count}</span>
        </button>
        {deletable && (
          <button type="button" className="post-action end" aria-label="Delete post" title="Delete post" onClick={() => setDeleting(true)}>
            <Trash2 size={16} aria-hidden="true" />
          </button>
        )}
      </footer>
      {open && <PostComments teamId={teamId} postId={post.id} personal={personal} />}
      {deleting && <DeleteSheet post={post} teamId={teamId} close={() => setDeleting(false)} />}
    </article>
  );
});
