// Props of the panes and dialog contents that other modules plug into the shell. Each slot is a
// file with a named export (see ../README.md); until it exists the shell shows an empty pane.
import type { RefObject } from "react";
import type { SessionUser } from "../api";
import type { ComputerSetup } from "./computerSetup";
import type { DialogName, Section } from "./shellState";
import type { Workspace } from "./workspaces";

/** An inbox entry as the shell passes it on; the inbox module defines the full shape. */
export interface EntryLike {
  id: string;
  teamId: string;
  bot: boolean;
  shared: boolean;
  name: string;
}

export interface ShellControls {
  userId: string;
  user: SessionUser;
  /** The inbox record (last answer); `stale` when the latest poll failed. */
  inbox: unknown;
  stale: boolean;
  refetchInbox: () => void;
  workspaces: Workspace[];
  workspace: Workspace;
  /** Open a dialog by name, an entry's options, or close it with null. */
  openDialog: (dialog: DialogName | { entry: EntryLike } | null) => void;
  select: (key: string | null) => void;
  openSection: (section: Section, focusId?: string | null) => void;
  setWorkspace: (id: string) => void;
  setStartError: (text: string) => void;
  startError: string;
  /** True while a dialog (or the persona editor) is open: the start-chat error and "Opening
   * private chat…" then show inside it, not in the list or the footer behind it. */
  dialogOpen: boolean;
  openPersona: (bot: string) => void;
  manageTeam: (team: string) => void;
  /** Inbox search text and filter (the shell keeps them). */
  search: string;
  setSearch: (text: string) => void;
  filter: string;
  setFilter: (filter: string) => void;
}

/** inbox/InboxList.tsx → `InboxList`: the list column below the header. */
export interface InboxListProps extends ShellControls {
  selected: string | null;
  /** Attach to the search field; Ctrl/⌘-K focuses it. */
  searchRef: RefObject<HTMLInputElement | null>;
  /** True until the list has been shown once in this shell: the My Bot avatar nods then. */
  greet: boolean;
  /** The list calls this when it takes the greeting, so a later display does not nod again. */
  greeted: () => void;
}

/** thread/ConversationThread.tsx → `ConversationThread`: the selected conversation. */
export interface ConversationThreadProps extends ShellControls {
  entry: EntryLike;
  team: Workspace | undefined;
  onSent: () => void;
  onPersona?: () => void;
  onHistory?: () => void;
  onNavigate: (kind: string, id: string) => void;
  onBack: () => void;
}

/** Contents of the named dialogs (all receive the shell's controls and `close`). */
export interface DialogContentProps extends ShellControls {
  close: () => void;
}

/** newchat/TeamForm.tsx → `TeamForm`; the other named dialogs get `mode` too (their dialog name). */
export interface TeamFormProps extends DialogContentProps {
  mode: "create" | "join";
}

export interface EntryOptionsProps extends DialogContentProps {
  entry: EntryLike;
}

export interface PersonaFormProps extends DialogContentProps {
  bot: string;
}

/** inbox/selection.ts → `resolveSelection` and `defaultSelection` (optional). */
export interface SelectionModule {
  /** The entry a selection key names, never one that is archived or deleted. */
  resolveSelection?: (
    inbox: unknown,
    userId: string,
    key: string,
    workspaces: readonly Workspace[],
  ) => { entry: EntryLike; persona: boolean; history: boolean } | undefined;
  /** True when the key names an entry that sits in a folder: the shell then closes it, so
   * restoring it later does not reopen it unasked. */
  inFolder?: (inbox: unknown, userId: string, key: string, workspaces: readonly Workspace[]) => boolean;
  /** The selection key of My Bot, for the first selection on wide windows. */
  defaultSelection?: (inbox: unknown, userId: string, workspaces: readonly Workspace[]) => string | null;
}

/** views/Work.tsx → `Work` */
export interface WorkProps {
  section: Section;
  teamId: string;
  teamName: string;
  personal: boolean;
  userId: string;
  inbox: unknown;
  composing: boolean;
  onClose: () => void;
  focusId: string | null;
  settings: () => void;
  openCode: () => void;
  openChannel: (id: string) => void;
}

/** views/Code.tsx → `Code` */
export interface CodeProps {
  bots: EntryLike[];
}

/** views/Settings.tsx → `Settings` */
export interface SettingsProps {
  setup: ComputerSetup | null;
  user: SessionUser;
  inbox: unknown;
  signOut: () => void;
  signingOut: boolean;
  signedOut: boolean;
  logoutError: string;
  workspace: (dialog: DialogName | null) => void;
  openCode: () => void;
  changed: (user: SessionUser) => void;
}

export type TeamAction = "close" | "delete" | "reopen" | string;

/** views/ClosedTeams.tsx → `ClosedTeams` */
export interface ClosedTeamsProps {
  userId: string;
  onChange: (team: string, action: TeamAction) => void;
}

/** views/TeamSettings.tsx → `TeamSettings` */
export interface TeamSettingsProps {
  team: Workspace;
  userId: string;
  onChange: (team: string, action: TeamAction) => void;
}
