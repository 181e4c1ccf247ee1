// Which posts a feed tab shows, and the words of a post's header.
import type { Post } from "./feedApi";

export type FeedTab = "all" | "posts" | "tasks" | "channels";

export function tabPosts(posts: readonly Post[], teamId: string, tab: FeedTab): Post[] {
  return posts.filter((p) => {
    if (!p || p.team_id !== teamId) return false;
    if (tab === "tasks") return p.post_type === "task";
    if (tab === "posts") return p.post_type !== "task";
    return true;
  });
}

export const emptyFeedText = (tab: FeedTab): string => (tab === "tasks" ? "No task updates yet." : "No posts yet.");
