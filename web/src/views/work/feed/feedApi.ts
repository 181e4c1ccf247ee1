// Calls of the feed: posts, comments, likes, photos and channels.
import { apiRequest, encodeId, ServiceApi, teamPath, uploadImage } from "../../../core/api";
import type { SerializedDraft } from "../mentions";

export interface Post {
  id: string;
  team_id: string;
  author_id: string | null;
  author?: { name?: string | null; avatar_url?: string | null } | null;
  post_type: string;
  content: string;
  images: string[];
  likes_count: number;
  viewer_has_liked: boolean;
  comments_count: number;
  created_at: string;
}

export interface PostComment {
  id: string;
  content: string;
  created_at: string;
  author?: { name?: string | null; avatar_url?: string | null } | null;
  agent?: { name?: string | null } | null;
  bot_state?: string | null;
}

const postPath = (id: string): string => `/api/posts/${encodeId(id)}`;
const list = <T,>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

export const loadPosts = async (teamId: string): Promise<Post[]> => list<Post>(await ServiceApi.posts(teamId));
export const loadPostComments = async (postId: string): Promise<PostComment[]> => list<PostComment>(await ServiceApi.postComments(postId));

/** Uploads every photo at once, then creates the post with their addresses in the order chosen. */
export async function createPost(teamId: string, draft: SerializedDraft, photos: readonly Blob[]): Promise<Post> {
  const images = await Promise.all(photos.map((p) => uploadImage(p)));
  const body = await apiRequest<{ data: Post }>(`${teamPath(teamId)}/posts`, { ...draft, images });
  return body.data;
}

export async function createPostComment(postId: string, draft: SerializedDraft): Promise<void> {
  await apiRequest(`${postPath(postId)}/comments`, draft);
}

export async function setLike(postId: string, liked: boolean): Promise<void> {
  await apiRequest(`${postPath(postId)}/like`, { liked }, undefined, "PUT");
}

export async function deletePost(postId: string): Promise<void> {
  await apiRequest(postPath(postId), undefined, undefined, "DELETE");
}

export interface Conversation {
  id: string;
  team_id: string;
  type: string;
  name?: string | null;
  unread_count?: number | null;
  last_message?: { content?: string | null } | null;
}

export async function createChannel(teamId: string, name: string, participantIds: string[]): Promise<Conversation> {
  const body = await apiRequest<{ data: Conversation }>(`${teamPath(teamId)}/conversations`, {
    name: name.trim(),
    type: "channel",
    participant_ids: participantIds,
  });
  return body.data;
}
