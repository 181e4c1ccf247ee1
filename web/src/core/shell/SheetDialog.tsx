import { X } from "lucide-react";
import type { ReactNode } from "react";
import { useModalDialog } from "./useModalDialog";

export interface SheetDialogProps {
  title: string;
  close: () => void;
  children?: ReactNode;
}

/** A modal sheet: shown as modal once displayed; Escape, Close and the backdrop all call `close`. */
export function SheetDialog({ title, close, children }: SheetDialogProps) {
  const ref = useModalDialog(close);

  return (
    <dialog
      ref={ref}
      className="sheet-dialog"
      aria-label={title}
      onClick={(event) => {
        // The dialog element itself only receives clicks that land outside the sheet.
        if (event.target === event.currentTarget) close();
      }}
    >
      <div className="sheet">
        <header className="sheet-header">
          <h2>{title}</h2>
          <button type="button" className="icon-button" aria-label="Close" title="Close" onClick={close}>
            <X size={18} aria-hidden="true" />
          </button>
        </header>
        <div className="sheet-body">{children}</div>
      </div>
    </dialog>
  );
}
