// "New post": the team's name and a post composer. Closing is ignored while sending and asks
// before it drops text or photos.
import { useCallback, useRef, useState } from "react";
import { SheetDialog } from "../../../core/shell";
import type { Post } from "./feedApi";
import { PostComposer } from "./PostComposer";

export interface NewPostSheetProps {
  teamId: string;
  teamName: string;
  personal: boolean;
  close: () => void;
  posted: (post: Post | null) => void;
}

export function NewPostSheet({ teamId, teamName, personal, close, posted }: NewPostSheetProps) {
  const state = useRef({ filled: false, sending: false });
  const [asking, setAsking] = useState(false);
  const onState = useCallback((s: { filled: boolean; sending: boolean }) => {
    state.current = s;
  }, []);
  const tryClose = () => {
    if (state.current.sending) return;
    if (state.current.filled) setAsking(true);
    else close();
  };
  return (
    <SheetDialog title="New post" close={tryClose}>
      <p className="sheet-line">{teamName}</p>
      <div hidden={asking}>
        <PostComposer teamId={teamId} personal={personal} onState={onState} onSent={posted} autoFocus />
      </div>
      {asking && (
        <div className="confirm-box" role="alertdialog" aria-label="Discard this post?">
          <p>Discard this post?</p>
          <div className="button-row end">
            <button type="button" className="button" onClick={() => setAsking(false)} autoFocus>
              Keep editing
            </button>
            <button type="button" className="button primary danger" onClick={close}>
              Discard
            </button>
          </div>
        </div>
      )}
    </SheetDialog>
  );
}
