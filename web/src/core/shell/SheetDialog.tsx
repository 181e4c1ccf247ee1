import { X } from "lucide-react";
import { useEffect, useRef, type ReactNode } from "react";

export interface SheetDialogProps {
  title: string;
  close: () => void;
  children?: ReactNode;
}

/** A modal sheet: shown as modal once displayed; Escape, Close and the backdrop all call `close`. */
export function SheetDialog({ title, close, children }: SheetDialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const closeRef = useRef(close);
  closeRef.current = close;

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return undefined;
    if (typeof dialog.showModal === "function") {
      if (!dialog.open) dialog.showModal();
    } else {
      dialog.setAttribute("open", "");
    }
    const onCancel = (event: Event) => {
      event.preventDefault();
      closeRef.current();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        closeRef.current();
      }
    };
    dialog.addEventListener("cancel", onCancel);
    dialog.addEventListener("keydown", onKey);
    return () => {
      dialog.removeEventListener("cancel", onCancel);
      dialog.removeEventListener("keydown", onKey);
      if (typeof dialog.close === "function" && dialog.open) dialog.close();
    };
  }, []);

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
