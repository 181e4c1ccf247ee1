// The library sheet: the list of a team's files, and the file view for one version or a new
// file. Its own modal dialog, put in the document body so that Escape here never reaches a sheet
// it was opened from (Settings).
import { X } from "lucide-react";
import { useReducer } from "react";
import { createPortal } from "react-dom";
import { useModalDialog } from "../../core/shell/useModalDialog";
import { DiscardQuestion } from "./DiscardQuestion";
import { FileList } from "./FileList";
import { FileView } from "./FileView";
import { initialSheet, leaveDecision, sheetReducer, type LeaveStep } from "./sheetState";

export interface FilesSheetProps {
  teamId: string;
  title: string;
  close: () => void;
}

export function FilesSheet({ teamId, title, close }: FilesSheetProps) {
  const [state, dispatch] = useReducer(sheetReducer, initialSheet);

  const leave = (step: LeaveStep) => {
    if (step.to === "close" && leaveDecision(state) === "go") {
      close();
      return;
    }
    dispatch({ type: "leave", step });
  };
  const discard = () => {
    if (state.pending?.to === "close") close();
    else dispatch({ type: "discard" });
  };

  // Escape answers the question when one is shown, else asks to leave.
  const ref = useModalDialog(() => (state.pending ? dispatch({ type: "keepEditing" }) : leave({ to: "close" })), {
    contain: true,
  });

  return createPortal(
    <dialog ref={ref} className="sheet-dialog files-dialog" aria-label={title}>
      <div className="sheet files-sheet">
        <header className="sheet-header">
          <h2>{title}</h2>
          <button type="button" className="icon-button" aria-label="Close files" title="Close files" onClick={() => leave({ to: "close" })}>
            <X size={18} aria-hidden="true" />
          </button>
        </header>
        <div className="sheet-body">
          {state.pending && <DiscardQuestion keep={() => dispatch({ type: "keepEditing" })} discard={discard} />}
          {state.view === "list" ? (
            <FileList teamId={teamId} state={state} dispatch={dispatch} />
          ) : (
            <FileView key={state.opened?.id ?? "new"} teamId={teamId} state={state} dispatch={dispatch} leave={leave} />
          )}
        </div>
      </div>
    </dialog>,
    document.body,
  );
}
