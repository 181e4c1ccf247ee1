// "Discard unsaved changes?" before leaving an edited file; "Keep editing" has the focus.
import { DISCARD_QUESTION } from "./libraryRules";

export function DiscardQuestion({ keep, discard }: { keep: () => void; discard: () => void }) {
  return (
    <div className="files-question" role="alertdialog" aria-label={DISCARD_QUESTION}>
      <p>{DISCARD_QUESTION}</p>
      <div className="button-row">
        <button type="button" className="button" autoFocus onClick={keep}>
          Keep editing
        </button>
        <button type="button" className="button danger" onClick={discard}>
          Discard changes
        </button>
      </div>
    </div>
  );
}
