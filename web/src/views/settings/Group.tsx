import { ChevronDown } from "lucide-react";
import { useId, useState, type ReactNode } from "react";

/**
 * A collapsible group of the settings sheet. Its content is built only while it is open, so a
 * closed group makes no calls; the hint beside the title may come from a read that runs anyway.
 */
export function Group({ title, hint, initiallyOpen = false, children }: { title: string; hint?: ReactNode; initiallyOpen?: boolean; children: ReactNode }) {
  const [open, setOpen] = useState(initiallyOpen);
  const id = useId();
  return (
    <section className={`settings-group${open ? " open" : ""}`} aria-labelledby={`${id}-title`}>
      <div className={`settings-group-head${hint !== undefined && hint !== "" ? " with-hint" : ""}`}>
        <h4>
          <button type="button" id={`${id}-title`} aria-expanded={open} aria-controls={`${id}-body`} onClick={() => setOpen(!open)}>
            <span className="settings-group-title">{title}</span>
            <ChevronDown size={18} aria-hidden="true" className="settings-group-chevron" />
          </button>
        </h4>
        {/* Beside the button, not in its name; clicks pass through to it. */}
        {hint !== undefined && hint !== "" && <span className="settings-group-hint">{hint}</span>}
      </div>
      {open && (
        <div className="settings-group-body" id={`${id}-body`}>
          {children}
        </div>
      )}
    </section>
  );
}
