// The composer of posts and post comments: mention text, checks, photos for posts, and sending.
import { useQueryClient } from "@tanstack/react-query";
import { ImagePlus } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { botCounter, canSend, draftMessage, pickPhotos } from "../composerRules";
import { feedErrorText } from "../errors";
import { MentionComposer } from "../MentionComposer";
import { EMPTY_DRAFT, serializeDraft, type MentionDraft } from "../mentions";
import { refreshWorkLists } from "../workKeys";
import { createPost, createPostComment, type Post } from "./feedApi";

export interface PostComposerProps {
  teamId: string;
  personal: boolean;
  /** A comment composer for this post; none: a post composer. */
  postId?: string;
  onSent?: (post: Post | null) => void;
  /** Whether the composer holds text or photos, and whether a send is in flight (the New post sheet asks). */
  onState?: (state: { filled: boolean; sending: boolean }) => void;
  autoFocus?: boolean;
}

function Thumbnail({ file, onRemove, disabled }: { file: File; onRemove: () => void; disabled: boolean }) {
  const url = useMemo(() => URL.createObjectURL(file), [file]);
  useEffect(() => () => URL.revokeObjectURL(url), [url]);
  return (
    <button type="button" className="photo-thumb" aria-label={`Remove ${file.name}`} title={`Remove ${file.name}`} onClick={onRemove} disabled={disabled}>
      <img src={url} alt="" />
    </button>
  );
}

export function PostComposer({ teamId, personal, postId, onSent, onState, autoFocus }: PostComposerProps) {
  const cache = useQueryClient();
  const comment = postId !== undefined;
  const [draft, setDraft] = useState<MentionDraft>(EMPTY_DRAFT);
  const [photos, setPhotos] = useState<File[]>([]);
  const [photoMessage, setPhotoMessage] = useState("");
  const [sending, setSending] = useState(false);
  const [error, setError] = useState("");
  const picker = useRef<HTMLInputElement>(null);
  const field = useRef<HTMLTextAreaElement | null>(null);

  const message = draftMessage(draft);
  const counter = botCounter(draft);
  const filled = draft.value !== "" || photos.length > 0;

  useEffect(() => onState?.({ filled, sending }), [filled, sending, onState]);
  useEffect(() => {
    if (autoFocus) field.current?.focus();
  }, [autoFocus]);

  const send = async () => {
    if (!canSend(draft, photos.length, message, sending)) return;
    setSending(true);
    setError("");
    try {
      const body = serializeDraft(draft);
      let created: Post | null = null;
      if (comment) await createPostComment(postId, body);
      else created = await createPost(teamId, body, photos);
      setDraft(EMPTY_DRAFT);
      setPhotos([]);
      setPhotoMessage("");
      void refreshWorkLists(cache, teamId, comment ? ["posts", "postComments"] : ["posts"]);
      onSent?.(created);
    } catch (failure) {
      setError(feedErrorText(failure));
    } finally {
      setSending(false);
    }
  };

  return (
    <form
      className={comment ? "post-composer comment" : "post-composer"}
      onSubmit={(event) => {
        event.preventDefault();
        void send();
      }}
    >
      <MentionComposer
        teamId={teamId}
        scope={personal ? "none" : "feed"}
        draft={draft}
        onDraft={setDraft}
        label={comment ? "Write a comment" : "Post text"}
        placeholder={comment ? "Write a comment" : personal ? "Share an update" : "Share an update or @mention a bot"}
        rows={comment ? 2 : 5}
        disabled={sending}
        atLabel="Mention a person or bot"
        textareaRef={field}
      />
      {!comment && photos.length > 0 && (
        <div className="photo-row">
          {photos.map((file, i) => (
            <Thumbnail key={`${i}-${file.name}`} file={file} disabled={sending} onRemove={() => setPhotos((list) => list.filter((f) => f !== file))} />
          ))}
        </div>
      )}
      {(message || photoMessage || error) && (
        <p className="work-error" role="alert">
          {message || photoMessage || error}
        </p>
      )}
      <div className="composer-actions">
        {!comment && (
          <>
            <input
              ref={picker}
              type="file"
              accept="image/jpeg,image/png,image/webp,image/gif"
              multiple
              hidden
              disabled={sending || photos.length >= 4}
              onChange={(event) => {
                const chosen = Array.from(event.target.files ?? []);
                event.target.value = "";
                if (chosen.length === 0) return;
                const pick = pickPhotos(photos, chosen);
                setPhotos(pick.photos);
                setPhotoMessage(pick.message);
              }}
            />
            <button
              type="button"
              className="button small"
              disabled={sending || photos.length >= 4}
              onClick={() => picker.current?.click()}
            >
              <ImagePlus size={16} aria-hidden="true" /> Select photos
            </button>
          </>
        )}
        {counter && <span className="bot-counter">{counter}</span>}
        <button type="submit" className="button primary small" disabled={!canSend(draft, photos.length, message, sending)}>
          {sending ? "Sending…" : comment ? "Comment" : "Post"}
        </button>
      </div>
    </form>
  );
}
