// Checks of the feed composer, the photo picker and the like button, apart from React.
import type { MentionDraft } from "./mentions";

export const TEXT_LIMIT = 5000;
export const MAX_BOTS = 3;
export const MAX_TAGS = 20;
export const MAX_PHOTOS = 4;
export const PHOTO_LIMIT = 8 * 1024 * 1024;
const PHOTO_TYPES = new Set(["image/jpeg", "image/png", "image/webp", "image/gif"]);

function taggedBots(draft: MentionDraft): number {
  return new Set(draft.tags.filter((t) => t.agent_id !== undefined).map((t) => t.agent_id)).size;
}

/** The first failed check of a draft, in this order, or "" when it may be sent. */
export function draftMessage(draft: MentionDraft): string {
  if (draft.value.trim().length > TEXT_LIMIT) return "Use up to 5,000 characters.";
  if (taggedBots(draft) > MAX_BOTS) return "Tag up to three bots.";
  if (draft.tags.length > MAX_TAGS) return "Tag up to 20 people.";
  return "";
}

/** "1 bot tagged", "2 bots tagged", or "" with none. */
export function botCounter(draft: MentionDraft): string {
  const n = taggedBots(draft);
  if (n === 0) return "";
  return `${n === 1 ? "1 bot" : `${n} bots`} tagged`;
}

export interface PhotoPick<T> {
  photos: T[];
  message: string;
}

/** Adds the chosen files after the ones already chosen, or none with the reason. */
export function pickPhotos<T extends { type: string; size: number }>(current: T[], chosen: T[]): PhotoPick<T> {
  if (current.length + chosen.length > MAX_PHOTOS) return { photos: current, message: "Choose up to four photos." };
  if (chosen.some((f) => !PHOTO_TYPES.has(f.type) || f.size > PHOTO_LIMIT))
    return { photos: current, message: "Use JPG, PNG, WebP or GIF files up to 8 MB each." };
  return { photos: [...current, ...chosen], message: "" };
}

export function canSend(draft: MentionDraft, photos: number, message: string, sending: boolean): boolean {
  return (draft.value.trim() !== "" || photos > 0) && message === "" && !sending;
}

export interface LikeState {
  liked: boolean;
  count: number;
  label: string;
}

/** What the like button shows; while a change is sent, `requested` is the state asked for. */
export function likeState(post: { likes_count?: number; viewer_has_liked?: boolean }, requested: boolean | null): LikeState {
  const had = post.viewer_has_liked === true;
  const liked = requested ?? had;
  const count = Math.max(0, (post.likes_count ?? 0) + (liked ? 1 : 0) - (had ? 1 : 0));
  return { liked, count, label: `${liked ? "Unlike post" : "Like post"}, ${count}` };
}
