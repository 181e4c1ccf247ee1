import { Check } from "lucide-react";
import type { DialogContentProps } from "../shell/slots";
import { FILTERS } from "./inboxModel";

type Props = DialogContentProps;

/** The six filters; choosing one sets it and closes. */
export function FilterList({ filter, setFilter, close }: Props) {
  return (
    <div className="sheet-list" role="list">
      {FILTERS.map((name) => (
        <button
          key={name}
          type="button"
          role="listitem"
          className="sheet-option"
          aria-current={name === filter ? "true" : undefined}
          onClick={() => {
            setFilter(name);
            close();
          }}
        >
          <span>{name}</span>
          {name === filter && <Check size={16} aria-label="Current filter" />}
        </button>
      ))}
    </div>
  );
}
