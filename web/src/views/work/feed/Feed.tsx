// The feed of a team: the posts of the chosen tab, newest first, only those on screen rendered.
import { useCallback, useEffect, useMemo, useState } from "react";
import { VirtualList } from "../VirtualList";
import { useWorkQuery, WorkLoader } from "../WorkLoader";
import { workKey } from "../workKeys";
import { loadPosts, type Post } from "./feedApi";
import { emptyFeedText, tabPosts, type FeedTab } from "./feedRules";
import { PostCard } from "./PostCard";

export interface FeedProps {
  teamId: string;
  userId: string;
  personal: boolean;
  leader: boolean;
  tab: Exclude<FeedTab, "channels">;
  focusId: string | null;
}

function FeedList({ posts, teamId, userId, personal, leader, tab, focusId }: FeedProps & { posts: Post[] }) {
  const shown = useMemo(() => tabPosts(posts, teamId, tab), [posts, teamId, tab]);
  const [open, setOpen] = useState<ReadonlySet<string>>(() => new Set(focusId ? [focusId] : []));
  // The focused post opens its comments by itself (also a new post that got a bot's reply).
  useEffect(() => {
    if (focusId) setOpen((s) => (s.has(focusId) ? s : new Set([...s, focusId])));
  }, [focusId]);
  const toggle = useCallback(
    (id: string) =>
      setOpen((s) => {
        const next = new Set(s);
        if (!next.delete(id)) next.add(id);
        return next;
      }),
    [],
  );
  const scrollTo = useMemo(() => (focusId ? { key: focusId, align: "start" as const } : null), [focusId]);
  if (shown.length === 0) return <p className="work-note">{emptyFeedText(tab)}</p>;
  return (
    <VirtualList
      items={shown}
      itemKey={(p) => p.id}
      estimate={200}
      scrollTo={scrollTo}
      className="feed-list"
      label="Posts"
      renderItem={(post) => (
        <PostCard
          post={post}
          teamId={teamId}
          personal={personal}
          deletable={leader || post.author_id === userId}
          open={open.has(post.id)}
          onToggle={toggle}
        />
      )}
    />
  );
}

export function Feed(props: FeedProps) {
  const query = useWorkQuery(workKey(props.teamId, "posts"), () => loadPosts(props.teamId));
  return <WorkLoader query={query}>{(posts) => <FeedList {...props} posts={posts} />}</WorkLoader>;
}
