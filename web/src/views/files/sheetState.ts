// The library sheet's state and its one reducer: list or file view, the editor's fields, saving,
// and the step waiting behind the discard question.
import type { WorkspaceFile } from "./libraryApi";
import { hasChanges, PATH_LIMIT } from "./libraryRules";

/** A way of leaving the opened file: back to the list, another version, or closing the sheet. */
export type LeaveStep = { to: "list" } | { to: "version"; file: WorkspaceFile } | { to: "close" };

export interface SheetState {
  search: string;
  view: "list" | "file";
  /** The opened version; null for a new file (and in the list). */
  opened: WorkspaceFile | null;
  name: string;
  typed: string | null;
  chosen: File | null;
  preview: boolean;
  error: string;
  saving: boolean;
  pending: LeaveStep | null;
}

export type SheetAction =
  | { type: "search"; text: string }
  | { type: "open"; file: WorkspaceFile }
  | { type: "newFile" }
  | { type: "name"; text: string }
  | { type: "typed"; text: string }
  | { type: "chosen"; file: File }
  | { type: "togglePreview" }
  | { type: "saveStarted" }
  | { type: "saveFailed"; error: string }
  | { type: "saved" }
  | { type: "leave"; step: LeaveStep }
  | { type: "keepEditing" }
  | { type: "discard" };

export const initialSheet: SheetState = {
  search: "",
  view: "list",
  opened: null,
  name: "",
  typed: null,
  chosen: null,
  preview: false,
  error: "",
  saving: false,
  pending: null,
};

/** Everything but the search text goes back to its start. */
function reset(state: SheetState, view: SheetState["view"], opened: WorkspaceFile | null): SheetState {
  return { ...initialSheet, search: state.search, view, opened, name: opened?.path ?? "" };
}

/** What a leave step does right now: nothing while saving, the question while there are changes. */
export function leaveDecision(state: SheetState): "ignore" | "ask" | "go" {
  if (state.saving) return "ignore";
  if (state.view === "file" && hasChanges(state)) return "ask";
  return "go";
}

function carryOut(state: SheetState, step: LeaveStep): SheetState {
  if (step.to === "version") return reset(state, "file", step.file);
  // Closing resets the sheet as going back does; the caller closes it.
  return reset(state, "list", null);
}

export function sheetReducer(state: SheetState, action: SheetAction): SheetState {
  switch (action.type) {
    case "search":
      return { ...state, search: action.text };
    case "open":
      return reset(state, "file", action.file);
    case "newFile":
      return reset(state, "file", null);
    case "name":
      return { ...state, name: action.text.slice(0, PATH_LIMIT) };
    case "typed":
      return { ...state, typed: action.text };
    case "chosen":
      // A new path takes the chosen file's name.
      return { ...state, chosen: action.file, name: state.opened ? state.name : action.file.name.slice(0, PATH_LIMIT), preview: false };
    case "togglePreview":
      return { ...state, preview: !state.preview };
    case "saveStarted":
      return { ...state, saving: true, error: "" };
    case "saveFailed":
      return { ...state, saving: false, error: action.error };
    case "saved":
      return reset(state, "list", null);
    case "leave": {
      const decision = leaveDecision(state);
      if (decision === "ignore") return state;
      if (decision === "ask") return { ...state, pending: action.step };
      return carryOut(state, action.step);
    }
    case "keepEditing":
      return { ...state, pending: null };
    case "discard":
      return state.pending ? carryOut(state, state.pending) : state;
  }
}
