import { useQuery, useQueryClient } from "@tanstack/react-query";
import { CheckSquare, MessageCircle, SquarePen, Users, User } from "lucide-react";
import { useCallback, useEffect, useMemo, useReducer, useRef, useState, type ReactNode } from "react";
import { queryKeys, refresh, ServiceApi } from "../api";
import { Avatar } from "./Avatar";
import { readComputerSetup } from "./computerSetup";
import * as panes from "./panes";
import { useSession } from "./session";
import { dialogTitle, initialShellState, shellReducer, teamChangeEffects, type DialogName, type Section } from "./shellState";
import { SheetDialog } from "./SheetDialog";
import type { EntryLike, ShellControls, TeamAction } from "./slots";
import { isWideWindow, useWideWindow } from "./useWideWindow";
import { ViewBoundary } from "./ViewBoundary";
import { currentWorkspace, workspaceList } from "./workspaces";

export interface ShellProps {
  userId: string;
  inbox: unknown;
  stale: boolean;
  refetchInbox: () => void;
}

function personalId(inbox: unknown): string {
  const id = (inbox as { personal?: { id?: unknown } } | undefined)?.personal?.id;
  return typeof id === "string" ? id : "";
}

/** What a dialog shows while its contents' code loads on first use. */
const DIALOG_LOADING = "Loading…";

const WARM_UP_DELAY_MS = 1500;

function prefersReducedMotion(): boolean {
  return globalThis.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
}

export function Shell({ userId, inbox, stale, refetchInbox }: ShellProps) {
  const session = useSession();
  const cache = useQueryClient();
  const wide = useWideWindow();
  const teams = useQuery({
    queryKey: queryKeys.teams(userId),
    queryFn: () => ServiceApi.teams(),
    refetchInterval: refresh.teams,
  });
  const workspaces = useMemo(() => workspaceList(teams.data, personalId(inbox)), [teams.data, inbox]);

  const [state, dispatch] = useReducer(shellReducer, undefined, () => {
    const { setup } = readComputerSetup(window.location.href);
    const selected = isWideWindow() ? (panes.selection.defaultSelection?.(inbox, userId, workspaceList(undefined, personalId(inbox))) ?? null) : null;
    return initialShellState({ selected, setup });
  });
  const stateRef = useRef(state);
  stateRef.current = state;

  // A moment after the shell first shows, the conversation view is loaded and readied.
  useEffect(() => {
    const timer = setTimeout(() => void panes.warmUpConversation().catch(() => undefined), WARM_UP_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);

  // Setup parameters leave the address at once, without a reload.
  useEffect(() => {
    const { cleaned } = readComputerSetup(window.location.href);
    if (cleaned !== null) window.history.replaceState(window.history.state, "", cleaned);
  }, []);

  // The My Bot nod belongs to the shell's first display: once the list has taken it, coming
  // back to Messages does not replay it.
  const [greet, setGreet] = useState(() => !prefersReducedMotion());
  const greeted = useCallback(() => setGreet(false), []);
  const searchRef = useRef<HTMLInputElement | null>(null);
  const workspace = currentWorkspace(workspaces, state.workspace);

  const resolved = state.selected ? panes.selection.resolveSelection?.(inbox, userId, state.selected, workspaces) : undefined;
  const chatting = state.section === "messages" && resolved !== undefined;
  // Moving the open conversation into a folder closes it, so restoring it later does not bring
  // it back unasked.
  const filed =
    state.selected !== null && resolved === undefined && (panes.selection.inFolder?.(inbox, userId, state.selected, workspaces) ?? false);
  useEffect(() => {
    if (filed) dispatch({ type: "select", key: null });
  }, [filed]);
  const dialogOpen = state.dialog !== null || state.persona !== null;

  const openSection = useCallback((section: Section, focusId: string | null = null) => dispatch({ type: "section", section, focusId }), []);
  const openDialog = useCallback((dialog: DialogName | { entry: EntryLike } | null) => dispatch({ type: "dialog", dialog }), []);
  const closeDialog = useCallback(() => dispatch({ type: "dialog", dialog: null }), []);

  // Ctrl-K or ⌘-K: to Messages, and into the inbox search field.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!(event.metaKey || event.ctrlKey) || event.key.toLowerCase() !== "k") return;
      const current = stateRef.current;
      if (current.dialog !== null || current.persona !== null) return;
      event.preventDefault();
      dispatch({ type: "shortcut", narrow: !isWideWindow() });
      let frames = 0;
      const focus = () => {
        if (searchRef.current) searchRef.current.focus();
        else if (frames++ < 30) requestAnimationFrame(focus);
      };
      if (searchRef.current) searchRef.current.focus();
      else requestAnimationFrame(focus);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const onTeamChange = useCallback(
    (team: string, action: TeamAction) => {
      const current = currentWorkspace(workspaces, stateRef.current.workspace).id;
      const effects = teamChangeEffects(team, action, current, personalId(inbox), resolved?.entry.teamId);
      if (!effects) return;
      for (const step of effects.actions) dispatch(step);
      if (!effects.forget) return;
      cache.setQueryData(queryKeys.teams(userId), (old: unknown) =>
        Array.isArray(old) ? old.filter((t: { id?: unknown }) => t?.id !== team) : old,
      );
      cache.removeQueries({ queryKey: queryKeys.work(team) });
    },
    [cache, inbox, resolved, userId, workspaces],
  );

  const controls: ShellControls = {
    userId,
    user: session.user,
    inbox,
    stale,
    refetchInbox,
    workspaces,
    workspace,
    openDialog,
    select: (key) => dispatch({ type: "select", key }),
    openSection,
    setWorkspace: (id) => dispatch({ type: "workspace", id }),
    setStartError: (text) => dispatch({ type: "startError", text }),
    startError: state.startError,
    dialogOpen,
    openPersona: (bot) => dispatch({ type: "persona", bot }),
    manageTeam: (team) => dispatch({ type: "manage", team }),
    search: state.search,
    setSearch: (text) => dispatch({ type: "search", text }),
    filter: state.filter,
    setFilter: (filter) => dispatch({ type: "filter", filter }),
  };

  const onNavigate = (kind: string, id: string) => {
    if (kind === "message") {
      dispatch({ type: "openChannel", id });
      refetchInbox();
      return;
    }
    if (kind !== "task" && kind !== "post") return;
    const team = resolved?.entry.teamId;
    if (team && workspaces.some((w) => w.id === team)) dispatch({ type: "workspace", id: team });
    openSection(kind === "task" ? "tasks" : "team", id);
  };

  const navButtons = (
    <>
      <button
        type="button"
        className="nav-button"
        aria-current={state.section === "messages" ? "page" : undefined}
        onClick={() => dispatch({ type: "messagesHome" })}
      >
        <MessageCircle size={22} aria-hidden="true" />
        <span>Messages</span>
      </button>
      <button
        type="button"
        className="nav-button"
        aria-current={state.section === "team" || state.section === "code" ? "page" : undefined}
        onClick={() => openSection("team")}
      >
        {workspace.personal ? <User size={22} aria-hidden="true" /> : <Users size={22} aria-hidden="true" />}
        <span>{workspace.personal ? "Personal" : "Team"}</span>
      </button>
      <button
        type="button"
        className="nav-button"
        aria-current={state.section === "tasks" ? "page" : undefined}
        onClick={() => openSection("tasks")}
      >
        <CheckSquare size={22} aria-hidden="true" />
        <span>Tasks</span>
      </button>
    </>
  );

  const header = (
    <header className="column-header">
      {state.section === "team" && (
        <button type="button" className="icon-button" aria-label="Compose" title="Compose" onClick={() => dispatch({ type: "composing", open: true })}>
          <SquarePen size={20} aria-hidden="true" />
        </button>
      )}
      {state.section === "messages" ? (
        <h1 className="column-title">Messages</h1>
      ) : (
        <button
          type="button"
          className="workspace-switcher"
          aria-label={`Switch workspace, ${workspace.name}`}
          onClick={() => openDialog("teams")}
        >
          {workspace.name}
        </button>
      )}
      <button type="button" className="profile-button" aria-label="My profile" title="My profile" onClick={() => openDialog("profile")}>
        <Avatar name={session.user.name} avatar={session.user.image ?? null} size={32} />
      </button>
    </header>
  );

  const thread = resolved ? (
    <ViewBoundary loading="">
      <panes.ConversationThread
        {...controls}
        key={state.selected}
        entry={resolved.entry}
        team={workspaces.find((w) => w.id === resolved.entry.teamId)}
        onSent={refetchInbox}
        onPersona={resolved.persona ? () => dispatch({ type: "persona", bot: resolved.entry.id }) : undefined}
        onHistory={resolved.history ? () => openDialog({ entry: resolved.entry }) : undefined}
        onNavigate={onNavigate}
        onBack={() => dispatch({ type: "select", key: null })}
      />
    </ViewBoundary>
  ) : (
    <div className="empty-conversation">
      <Avatar name="Kestrelvane" bot size={88} />
      <h2>Start a conversation</h2>
      <p>Choose a chat or use the compose button to start one.</p>
    </div>
  );

  let body: ReactNode;
  if (state.section === "code") {
    body = (
      <main className="content-column code-column">
        <ViewBoundary loading="Opening Code…" failure="Couldn’t load Code. Check your connection and reload.">
          <panes.Code bots={panes.ownActiveBots(inbox, userId)} />
        </ViewBoundary>
      </main>
    );
  } else if (state.section === "messages") {
    body = (
      <>
        {(wide || !chatting) && (
          <section className="list-column" aria-label="Messages">
            {header}
            <ViewBoundary loading="">
              <panes.InboxList
                {...controls}
                selected={resolved ? state.selected : null}
                searchRef={searchRef}
                greet={greet}
                greeted={greeted}
              />
            </ViewBoundary>
          </section>
        )}
        {(wide || chatting) && <main className="content-column">{thread}</main>}
      </>
    );
  } else {
    body = (
      <section className="work-column" aria-label={state.section === "tasks" ? "Tasks" : "Team"}>
        {header}
        <ViewBoundary
          loading="Loading workspace…"
          failure="Couldn’t load the workspace. Check your connection and reload after saving any drafts."
        >
          <panes.Work
            section={state.section}
            teamId={workspace.id}
            teamName={workspace.name}
            personal={workspace.personal}
            userId={userId}
            inbox={inbox}
            composing={state.composing}
            onClose={() => dispatch({ type: "composing", open: false })}
            focusId={state.focusId}
            settings={() => {
              dispatch({ type: "manage", team: workspace.id });
              openDialog("manage");
            }}
            openCode={() => openSection("code")}
            openChannel={(id: string) => dispatch({ type: "openChannel", id })}
          />
        </ViewBoundary>
      </section>
    );
  }

  const dialog = state.dialog;
  const sharedTeam = workspaces.find((w) => w.id === state.manage && !w.personal);
  let dialogContent: ReactNode = null;
  if (dialog !== null) {
    const common = { ...controls, close: closeDialog };
    if (typeof dialog !== "string")
      dialogContent = (
        <ViewBoundary loading={DIALOG_LOADING}>
          <panes.EntryOptions {...common} entry={dialog.entry} />
        </ViewBoundary>
      );
    else if (dialog === "profile")
      dialogContent = (
        <ViewBoundary loading="Loading settings…">
          <panes.Settings
            setup={state.setup}
            user={session.user}
            inbox={inbox}
            signOut={session.signOut}
            signingOut={session.signingOut}
            signedOut={session.signOutLocally}
            logoutError={session.logoutError}
            workspace={(name: DialogName | null) => openDialog(name)}
            openCode={() => {
              closeDialog();
              openSection("code");
            }}
            changed={(user: typeof session.user) => {
              session.changed(user);
              refetchInbox();
            }}
          />
        </ViewBoundary>
      );
    else if (dialog === "manage")
      dialogContent =
        sharedTeam && !teams.isError ? (
          <ViewBoundary loading="Loading team…">
            <panes.TeamSettings team={sharedTeam} userId={userId} onChange={onTeamChange} />
          </ViewBoundary>
        ) : (
          <p className="center-note">This team is unavailable.</p>
        );
    else if (dialog === "teams")
      dialogContent = (
        <>
          <ViewBoundary loading={DIALOG_LOADING}>
            <panes.WorkspaceSwitcher {...common} />
          </ViewBoundary>
          {/* The closed teams show nothing while their view loads. */}
          <ViewBoundary loading="">
            <panes.ClosedTeams userId={userId} onChange={onTeamChange} />
          </ViewBoundary>
        </>
      );
    else {
      const Content = {
        create: panes.TeamForm,
        join: panes.TeamForm,
        pins: panes.MyBotChooser,
        filters: panes.FilterList,
        bot: panes.NewBotForm,
        new: panes.PeopleFinder,
      }[dialog];
      dialogContent = (
        <ViewBoundary loading={DIALOG_LOADING}>
          <Content {...common} mode={dialog} />
        </ViewBoundary>
      );
    }
  }

  return (
    <div className={`shell ${wide ? "wide" : "narrow"}${chatting ? " chatting" : ""}`} data-section={state.section}>
      {wide && (
        <nav className="rail" aria-label="Main">
          <img className="rail-icon" src="/icon.svg" alt="" width={40} height={40} />
          {navButtons}
        </nav>
      )}
      {body}
      {!wide && !chatting && (
        <nav className="floating-nav" aria-label="Main">
          {navButtons}
        </nav>
      )}
      {dialog !== null && (
        <SheetDialog title={dialogTitle(dialog)} close={closeDialog}>
          {dialogContent}
        </SheetDialog>
      )}
      {state.persona !== null && (
        <SheetDialog title="Edit persona" close={() => dispatch({ type: "persona", bot: null })}>
          <ViewBoundary loading={DIALOG_LOADING}>
            <panes.PersonaForm {...controls} close={() => dispatch({ type: "persona", bot: null })} bot={state.persona} />
          </ViewBoundary>
        </SheetDialog>
      )}
    </div>
  );
}
