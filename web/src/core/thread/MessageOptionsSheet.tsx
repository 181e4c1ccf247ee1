import { useEffect } from "react";
import type { ChatMessage } from "../api";
import { stripAnsi } from "../render";
import { SheetDialog, useCopyWithFeedback } from "../shell";

interface Props {
  message: ChatMessage;
  pending: boolean;
  failed: boolean;
  onDelete: () => void;
  onClose: () => void;
  /** Opening another message's options clears an earlier delete error. */
  onOpen: () => void;
}

export function MessageOptionsSheet({ message, pending, failed, onDelete, onClose, onOpen }: Props) {
  const { copy, result } = useCopyWithFeedback();
  useEffect(() => {
    onOpen();
    // Runs once per message shown.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [message.id]);
  return (
    <SheetDialog title="Message options" close={onClose}>
      <div className="sheet-actions">
        {message.content && (
          <button type="button" onClick={() => copy(stripAnsi(message.content))}>
            {result || "Copy message"}
          </button>
        )}
        <button type="button" className="danger" disabled={pending} onClick={onDelete}>
          Delete for me
        </button>
        <p className="hint">This removes the message from your devices only.</p>
        {failed && (
          <p className="error" role="alert">
            Couldn’t delete this message. Try again.
          </p>
        )}
      </div>
    </SheetDialog>
  );
}
