import { ArrowLeft } from "lucide-react";
import type { ReactNode } from "react";

/** The head of a file or change viewer: "Back" on narrow screens, the path, then `children`. */
export function ViewerHead({ title, back, children }: { title: string; back: (() => void) | null; children?: ReactNode }) {
  return (
    <header className="code-viewer-head">
      {back && (
        <button type="button" className="code-button" onClick={back}>
          <ArrowLeft size={14} aria-hidden="true" /> Back
        </button>
      )}
      <span className="code-path" title={title}>
        <bdi>{title}</bdi>
      </span>
      {children}
    </header>
  );
}
