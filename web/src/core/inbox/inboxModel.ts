import { entryKey } from "./entryKeys";
import type { Folder, InboxAgent, InboxConversation, InboxEntry, InboxRecord, WorkspaceRef } from "./inboxTypes";
import { defaultTint, modelLabel, workspaceName } from "./labels";
import { previewText } from "./preview";

export interface InboxContext {
  userId: string;
  workspaces: readonly WorkspaceRef[];
}

function otherParticipant(conversation: InboxConversation, userId: string) {
  const people = conversation.participants ?? [];
  if (people.length !== 2 || !people.some((p) => p.user_id === userId)) return undefined;
  return people.find((p) => p.user_id !== userId);
}

export function conversationEntry(conversation: InboxConversation, context: InboxContext): InboxEntry {
  const dm = conversation.type === "dm";
  const inDirectTeam = conversation.team_id.startsWith("direct_");
  const other = dm ? otherParticipant(conversation, context.userId) : undefined;
  const peer = other?.user_id;
  const direct = Boolean(peer) && inDirectTeam;
  const workspace = workspaceName(conversation.team_id, context.workspaces);
  const last = conversation.last_message ?? undefined;

  let prefix = "";
  if (last?.sender_id && last.sender_id === context.userId) prefix = "You: ";
  else if (!dm && last?.sender?.name) prefix = `${last.sender.name}: `;
  const content = last?.content ?? "";
  let text = content.trim() ? previewText(content) : "";
  if (!text) {
    if (last?.attachments && last.attachments.length > 0) text = "Attachment";
    else text = dm ? "Direct message" : workspace;
  }

  const entry: InboxEntry = {
    id: conversation.id,
    teamId: conversation.team_id,
    bot: false,
    channel: conversation.type === "channel",
    direct,
    historyOnly: dm && !direct,
    personal: false,
    shared: false,
    scope: dm && inDirectTeam ? "Private" : workspace,
    name: other?.profile?.name || conversation.name || (dm ? "Direct message" : "Channel"),
    status:
      dm && inDirectTeam ? "Private chat" : `${workspace} · ${dm ? "Team history" : "Channel"}`,
    preview: prefix + text,
    searchContent: content,
    unread: conversation.unread_count ?? 0,
  };
  if (peer) entry.peer = peer;
  if (other?.profile?.avatar_url) entry.avatar = other.profile.avatar_url;
  const time = conversation.last_message_at || last?.created_at;
  if (time) entry.time = time;
  return entry;
}

export function botOwner(agent: InboxAgent): string | null | undefined {
  return agent.owner_user_id || agent.created_by;
}

export function botEntry(agent: InboxAgent, personalTeam: string, context: InboxContext): InboxEntry {
  const personal = agent.team_id === personalTeam;
  const shared = botOwner(agent) !== context.userId;
  const label = modelLabel(agent);
  const workspace = workspaceName(agent.team_id, context.workspaces);
  const lastPreview = agent.last_message_preview?.trim() ?? "";
  const entry: InboxEntry = {
    id: agent.id,
    teamId: agent.team_id,
    bot: true,
    channel: false,
    direct: false,
    historyOnly: false,
    personal,
    shared,
    scope: personal ? "Private" : workspace,
    name: agent.name,
    avatar: agent.avatar || defaultTint(agent.id),
    status: personal ? label : `${workspace}${shared ? " · Shared" : ""} · ${label}`,
    preview: (lastPreview ? previewText(lastPreview) : "") || label,
    searchContent: label,
    unread: 0,
  };
  if (agent.last_message_at) entry.time = agent.last_message_at;
  return entry;
}

function timeValue(entry: InboxEntry): number {
  if (!entry.time) return Number.NaN;
  return new Date(entry.time).getTime();
}

/** Newest first; entries without a valid time last; equal times by id in ascending text order. */
export function compareNewest(a: InboxEntry, b: InboxEntry): number {
  const ta = timeValue(a);
  const tb = timeValue(b);
  const va = !Number.isNaN(ta);
  const vb = !Number.isNaN(tb);
  if (va && vb && ta !== tb) return tb - ta;
  if (va !== vb) return va ? -1 : 1;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

export interface InboxModel {
  /** Every visible bot and conversation, for lookups by selection key. */
  entries: InboxEntry[];
  bots: InboxEntry[];
  ownBots: InboxEntry[];
  /** My Bot, the bot kept at the top of the list. */
  pinned: InboxEntry | undefined;
  /** Conversations gathered by person, each newest first; the first entry represents the group. */
  groups: InboxEntry[][];
  /** Own bots first, then shared and team bots and own bots that sit in a folder. */
  botList: InboxEntry[];
}

export interface ModelInput extends InboxContext {
  inbox: InboxRecord;
  /** The chosen primary bot id, or null. */
  primary: string | null;
  folders: ReadonlyMap<string, Folder>;
}

export function isVisibleBot(agent: InboxAgent, userId: string): boolean {
  if (agent.status === "paused" || agent.status === "disabled") return false;
  if (botOwner(agent) === userId) return true;
  return agent.shared_access === "chat" || agent.shared_access === "collaborate";
}

export function buildInboxModel(input: ModelInput): InboxModel {
  const { inbox, userId, folders } = input;
  const personalTeam = inbox.personal.id;
  const agents = inbox.agents.filter((a) => isVisibleBot(a, userId));
  const bots = agents.map((a) => botEntry(a, personalTeam, input));
  const ownBots = bots.filter((b) => b.personal && !b.shared && !folders.has(entryKey(b)));

  let pinned = ownBots.find((b) => b.id === input.primary);
  if (!pinned) {
    const orchestrator = agents.find((a) => a.is_orchestrator && a.team_id === personalTeam);
    pinned = orchestrator ? ownBots.find((b) => b.id === orchestrator.id) : undefined;
  }
  pinned ??= ownBots[ownBots.length - 1];
  if (pinned && !pinned.time) {
    const myBot = { ...pinned, preview: `My Bot · ${pinned.preview}` };
    bots[bots.indexOf(pinned)] = myBot;
    ownBots[ownBots.indexOf(pinned)] = myBot;
    pinned = myBot;
  }

  const blocked = new Set(inbox.blocked_ids);
  const groups: InboxEntry[][] = [];
  const byPeer = new Map<string, InboxEntry[]>();
  const conversations: InboxEntry[] = [];
  for (const record of inbox.conversations) {
    const entry = conversationEntry(record, input);
    if (entry.peer && blocked.has(entry.peer)) continue;
    conversations.push(entry);
    const existing = entry.peer ? byPeer.get(entry.peer) : undefined;
    if (existing) {
      existing.push(entry);
      continue;
    }
    const group = [entry];
    if (entry.peer) byPeer.set(entry.peer, group);
    groups.push(group);
  }
  for (const group of groups) group.sort(compareNewest);

  const own = new Set(ownBots);
  const botList = [...ownBots, ...bots.filter((b) => !own.has(b))];
  return { entries: [...bots, ...conversations], bots, ownBots, pinned, groups, botList };
}

export const FILTERS = ["All", "Unread", "People", "Bots", "Archived chats", "Deleted chats"] as const;
export type InboxFilter = (typeof FILTERS)[number];

export interface ListInput {
  filter: InboxFilter;
  search: string;
  pins: ReadonlySet<string>;
  folders: ReadonlyMap<string, Folder>;
}

/** The list's items: groups and one-entry bot groups, filtered, searched and ordered. */
export function listItems(model: InboxModel, input: ListInput): InboxEntry[][] {
  const items = [...model.groups, ...model.botList.map((b) => [b])];
  const wanted: Folder | undefined =
    input.filter === "Archived chats" ? "archived" : input.filter === "Deleted chats" ? "deleted" : undefined;
  const needle = input.search.trim().toLowerCase();
  const kept = items.filter((item) => {
    const first = item[0];
    if (!first) return false;
    if (input.folders.get(entryKey(first)) !== wanted) return false;
    if (input.filter === "Bots" && !first.bot) return false;
    if (input.filter === "People" && (first.bot || first.channel)) return false;
    if (input.filter === "Unread" && !item.some((e) => e.unread > 0)) return false;
    if (needle && !item.some((e) => matches(e, needle))) return false;
    return true;
  });
  const rank = (item: InboxEntry[]): number => {
    const first = item[0] as InboxEntry;
    if (model.pinned && first.bot && first.id === model.pinned.id) return 0;
    return input.pins.has(entryKey(first)) ? 1 : 2;
  };
  return kept.sort((a, b) => rank(a) - rank(b) || compareNewest(a[0] as InboxEntry, b[0] as InboxEntry));
}

function matches(entry: InboxEntry, needle: string): boolean {
  return [entry.name, entry.scope, entry.status, entry.preview, entry.searchContent].some((field) =>
    field.toLowerCase().includes(needle),
  );
}

export type OpenDecision =
  | { kind: "options"; entry: InboxEntry }
  | { kind: "select"; key: string }
  | { kind: "start"; peer: string };

/**
 * What opening an entry from the list does: a foldered entry shows its options; a team
 * conversation with a person opens the private chat, or starts one with a contact.
 */
export function openDecision(
  entry: InboxEntry,
  group: readonly InboxEntry[],
  folders: ReadonlyMap<string, Folder>,
  contacts: ReadonlyArray<{ id: string }>,
): OpenDecision {
  if (folders.has(entryKey(entry))) return { kind: "options", entry };
  if (entry.peer && !entry.direct) {
    const direct = group.find((e) => e.direct);
    if (direct) return { kind: "select", key: `chat:${direct.id}` };
    if (contacts.some((c) => c.id === entry.peer)) return { kind: "start", peer: entry.peer };
  }
  return { kind: "select", key: (entry.bot ? "bot:" : "chat:") + entry.id };
}

/** The group (or one-entry bot group) that holds an entry with this selection key. */
export function findGroup(model: InboxModel, key: string): InboxEntry[] | undefined {
  for (const group of model.groups) if (group.some((e) => `chat:${e.id}` === key)) return group;
  const bot = model.bots.find((b) => `bot:${b.id}` === key);
  return bot ? [bot] : undefined;
}
