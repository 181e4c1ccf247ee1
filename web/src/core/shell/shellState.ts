import type { ComputerSetup } from "./computerSetup";

export type Section = "messages" | "team" | "tasks" | "code";

export const DIALOG_TITLES = {
  teams: "Workspaces",
  manage: "Team settings",
  create: "New team",
  join: "Join team",
  pins: "My Bot",
  filters: "Filter messages",
  profile: "Settings",
  bot: "New AI",
  new: "New message",
} as const;

export type DialogName = keyof typeof DIALOG_TITLES;

/** The options of one inbox entry, opened as a dialog. */
export interface EntryDialog {
  entry: { id: string; name?: string };
}

export type OpenDialog = DialogName | EntryDialog | null;

export function dialogTitle(dialog: Exclude<OpenDialog, null>): string {
  if (typeof dialog === "string") return DIALOG_TITLES[dialog];
  return dialog.entry.name || "Conversation options";
}

export interface ShellState {
  section: Section;
  workspace: string;
  selected: string | null;
  dialog: OpenDialog;
  setup: ComputerSetup | null;
  persona: string | null;
  manage: string;
  composing: boolean;
  focusId: string | null;
  search: string;
  filter: string;
  startError: string;
}

export type ShellAction =
  | { type: "section"; section: Section; focusId?: string | null }
  | { type: "messagesHome" }
  | { type: "select"; key: string | null }
  | { type: "dialog"; dialog: OpenDialog }
  | { type: "workspace"; id: string }
  | { type: "persona"; bot: string | null }
  | { type: "manage"; team: string }
  | { type: "composing"; open: boolean }
  | { type: "search"; text: string }
  | { type: "filter"; filter: string }
  | { type: "startError"; text: string }
  | { type: "openChannel"; id: string }
  | { type: "shortcut"; narrow: boolean };

export function initialShellState(options: { selected: string | null; setup: ComputerSetup | null }): ShellState {
  return {
    section: "messages",
    workspace: "",
    selected: options.selected,
    dialog: options.setup ? "profile" : null,
    setup: options.setup,
    persona: null,
    manage: "",
    composing: false,
    focusId: null,
    search: "",
    filter: "All",
    startError: "",
  };
}

const toSection = (state: ShellState, section: Section, focusId: string | null = null): ShellState => ({
  ...state,
  section,
  composing: false,
  focusId,
  startError: "",
});

export function shellReducer(state: ShellState, action: ShellAction): ShellState {
  switch (action.type) {
    case "section":
      return toSection(state, action.section, action.focusId ?? null);
    case "messagesHome":
      // Pressing Messages while there resets the search, the filter and the selection.
      if (state.section === "messages") return { ...toSection(state, "messages"), search: "", filter: "All", selected: null };
      return toSection(state, "messages");
    case "openChannel":
      return { ...toSection(state, "messages"), search: "", filter: "All", selected: `chat:${action.id}` };
    case "select":
      return { ...state, selected: action.key };
    case "dialog": {
      const keepSetup = action.dialog === "profile";
      return { ...state, dialog: action.dialog, startError: "", setup: keepSetup ? state.setup : null };
    }
    case "workspace":
      // Another workspace: the compose sheet and the item to bring into view belonged to the old one.
      if (action.id === state.workspace) return state;
      return { ...state, workspace: action.id, composing: false, focusId: null };
    case "persona":
      return { ...state, persona: action.bot };
    case "manage":
      return { ...state, manage: action.team };
    case "composing":
      return { ...state, composing: action.open };
    case "search":
      return { ...state, search: action.text };
    case "filter":
      return { ...state, filter: action.filter };
    case "startError":
      return { ...state, startError: action.text };
    case "shortcut":
      if (state.dialog !== null || state.persona !== null) return state;
      return { ...toSection(state, "messages"), selected: action.narrow ? null : state.selected };
  }
}

export interface TeamChangeEffects {
  /** Actions for the shell, in order. */
  actions: ShellAction[];
  /** The team leaves the cached team list and its cached work data is dropped. */
  forget: boolean;
}

/**
 * What a team closed, deleted or reopened from its settings does to the shell. `current` is the
 * current workspace id; `openTeam` the team of the open conversation, if any.
 */
export function teamChangeEffects(
  team: string,
  action: string,
  current: string,
  personal: string,
  openTeam: string | undefined,
): TeamChangeEffects | null {
  if (action !== "close" && action !== "delete" && action !== "reopen") return null;
  const actions: ShellAction[] = [{ type: "dialog", dialog: null }];
  if (action === "reopen") {
    actions.push({ type: "workspace", id: team }, { type: "section", section: "team" });
    return { actions, forget: false };
  }
  if (current === team) actions.push({ type: "workspace", id: personal }, { type: "section", section: "team" });
  if (openTeam === team) actions.push({ type: "select", key: null });
  return { actions, forget: true };
}
