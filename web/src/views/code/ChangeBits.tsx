// Small pieces shared by the change list and the change view.
import { File, FilePlus, FileX } from "lucide-react";
import type { Change } from "./types";

export const DECISION_LABELS = { accepted: "Accepted", rejected: "Rejected", pending: "Not reviewed" } as const;

export function ChangeIcon({ status }: { status: Change["status"] }) {
  if (status === "added") return <FilePlus size={14} aria-hidden="true" />;
  if (status === "deleted") return <FileX size={14} aria-hidden="true" />;
  return <File size={14} aria-hidden="true" />;
}

/** "+N" and "−N", each only when not zero. */
export function Counts({ added, removed }: { added: number; removed: number }) {
  return (
    <span className="code-counts">
      {added > 0 && <span className="code-added">+{added}</span>}
      {removed > 0 && <span className="code-removed">−{removed}</span>}
    </span>
  );
}

export function DecisionMark({ decision }: { decision: Change["decision"] }) {
  return <span className={`code-decision ${decision}`}>{DECISION_LABELS[decision]}</span>;
}
