// Where the shell finds the panes, dialog contents and feature views that other modules build.
// Each is looked up by file name and loaded on demand; a file that does not exist yet gives an
// empty pane, never stand-in data.
import { lazy, type ComponentType, type LazyExoticComponent } from "react";
import { AccountPanel } from "./AccountPanel";
import type { SelectionModule } from "./slots";

type Loader = () => Promise<Record<string, unknown>>;

const lazyModules = import.meta.glob<Record<string, unknown>>([
  "../inbox/InboxList.tsx",
  "../inbox/MyBotChooser.tsx",
  "../inbox/FilterList.tsx",
  "../inbox/EntryOptions.tsx",
  "../thread/ConversationThread.tsx",
  "../bots/PersonaForm.tsx",
  "../newchat/WorkspaceSwitcher.tsx",
  "../newchat/TeamForm.tsx",
  "../newchat/NewBotForm.tsx",
  "../newchat/PeopleFinder.tsx",
  "../../views/Work.tsx",
  "../../views/Code.tsx",
  "../../views/Settings.tsx",
  "../../views/ClosedTeams.tsx",
  "../../views/TeamSettings.tsx",
]) as Record<string, Loader>;

const eagerModules: Record<string, Record<string, unknown>> = import.meta.glob<Record<string, unknown>>(
  ["../inbox/selection.ts", "../bots/ownActiveBots.ts"],
  { eager: true },
);

export function EmptyPane() {
  return <div className="empty-pane" />;
}

/** True when the module behind a slot exists in this build. */
export function slotExists(path: string): boolean {
  return path in lazyModules;
}

// Props are checked where each slot is used, against the interfaces in slots.ts.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
type AnyComponent = ComponentType<any>;

function slot(path: string, name: string, fallback: AnyComponent = EmptyPane): LazyExoticComponent<AnyComponent> {
  return lazy(async () => {
    const load = lazyModules[path];
    if (!load) return { default: fallback };
    const module = await load();
    const component = module[name];
    return { default: typeof component === "function" || typeof component === "object" ? (component as AnyComponent) : fallback };
  });
}

export const InboxList = slot("../inbox/InboxList.tsx", "InboxList");
export const MyBotChooser = slot("../inbox/MyBotChooser.tsx", "MyBotChooser");
export const FilterList = slot("../inbox/FilterList.tsx", "FilterList");
export const EntryOptions = slot("../inbox/EntryOptions.tsx", "EntryOptions");
export const ConversationThread = slot("../thread/ConversationThread.tsx", "ConversationThread");
export const PersonaForm = slot("../bots/PersonaForm.tsx", "PersonaForm");
export const WorkspaceSwitcher = slot("../newchat/WorkspaceSwitcher.tsx", "WorkspaceSwitcher");
export const TeamForm = slot("../newchat/TeamForm.tsx", "TeamForm");
export const NewBotForm = slot("../newchat/NewBotForm.tsx", "NewBotForm");
export const PeopleFinder = slot("../newchat/PeopleFinder.tsx", "PeopleFinder");
export const Work = slot("../../views/Work.tsx", "Work");
export const Code = slot("../../views/Code.tsx", "Code");
export const Settings = slot("../../views/Settings.tsx", "Settings", AccountPanel);
export const ClosedTeams = slot("../../views/ClosedTeams.tsx", "ClosedTeams");
export const TeamSettings = slot("../../views/TeamSettings.tsx", "TeamSettings");

/**
 * Loads the conversation view ahead of its first use and lets it ready its renderer, so the first
 * conversation opened neither waits for its code nor compiles the Markdown parser.
 */
export async function warmUpConversation(): Promise<void> {
  const module = await lazyModules["../thread/ConversationThread.tsx"]?.();
  const warm = module?.warmUp;
  if (typeof warm === "function") (warm as () => void)();
}

export const selection: SelectionModule = (eagerModules["../inbox/selection.ts"] ?? {}) as SelectionModule;

type OwnActiveBots = (inbox: unknown, userId: string) => Array<{ id: string; teamId: string; bot: boolean; shared: boolean; name: string }>;
export const ownActiveBots: OwnActiveBots =
  (eagerModules["../bots/ownActiveBots.ts"]?.ownActiveBots as OwnActiveBots | undefined) ?? (() => []);
