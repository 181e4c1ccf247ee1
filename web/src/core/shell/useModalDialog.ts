import { useEffect, useRef } from "react";

/**
 * Shows the dialog the returned ref is put on as a modal while it is mounted (as an open element
 * where the engine has no `showModal`), and sends Escape and the dialog's cancel to `onEscape`.
 * With `contain`, Escape stops at the dialog, so a sheet it was opened from stays open.
 */
export function useModalDialog(onEscape: () => void, { contain = false }: { contain?: boolean } = {}) {
  const ref = useRef<HTMLDialogElement>(null);
  const escape = useRef(onEscape);
  escape.current = onEscape;

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return undefined;
    if (typeof dialog.showModal !== "function") dialog.setAttribute("open", "");
    else if (!dialog.open) dialog.showModal();
    const onCancel = (event: Event) => {
      event.preventDefault();
      escape.current();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      if (contain) event.stopPropagation();
      escape.current();
    };
    dialog.addEventListener("cancel", onCancel);
    dialog.addEventListener("keydown", onKey);
    return () => {
      dialog.removeEventListener("cancel", onCancel);
      dialog.removeEventListener("keydown", onKey);
      if (typeof dialog.close === "function" && dialog.open) dialog.close();
    };
  }, [contain]);

  return ref;
}
