// The inbox record as the service returns it, and the list entries derived from it.

export interface InboxProfile {
  name?: string | null;
  avatar_url?: string | null;
}

export interface InboxParticipant {
  user_id: string;
  profile?: InboxProfile | null;
}

export interface InboxLastMessage {
  id?: string | null;
  sender_id?: string | null;
  sender?: { name?: string | null } | null;
  content?: string | null;
  attachments?: unknown[] | null;
  created_at?: string | null;
}

export interface InboxConversation {
  id: string;
  team_id: string;
  type: string;
  name?: string | null;
  participants?: InboxParticipant[] | null;
  last_message?: InboxLastMessage | null;
  last_message_at?: string | null;
  unread_count?: number | null;
}

export interface InboxAgent {
  id: string;
  team_id: string;
  name: string;
  status?: string | null;
  owner_user_id?: string | null;
  created_by?: string | null;
  shared_access?: string | null;
  model?: string | null;
  effective_model?: string | null;
  avatar?: string | null;
  last_message_at?: string | null;
  last_message_preview?: string | null;
  is_orchestrator?: boolean | null;
}

export interface InboxContact {
  id: string;
  name: string;
  username?: string | null;
  team_ids?: string[] | null;
}

export type Folder = "archived" | "deleted";

export interface PinsRecord {
  primary: string | null;
  keys: string[];
  folders: Record<string, Folder>;
  revision: number;
}

export interface InboxRecord {
  personal: { id: string };
  agents: InboxAgent[];
  conversations: InboxConversation[];
  contacts: InboxContact[];
  blocked_ids: string[];
  pins?: PinsRecord | null;
}

/** One bot or conversation as the list shows it. */
export interface InboxEntry {
  id: string;
  teamId: string;
  bot: boolean;
  channel: boolean;
  peer?: string;
  direct: boolean;
  historyOnly: boolean;
  personal: boolean;
  shared: boolean;
  scope: string;
  name: string;
  avatar?: string;
  status: string;
  preview: string;
  searchContent: string;
  time?: string;
  unread: number;
}

/** A workspace as the shell lists it (the personal team is named "Personal"). */
export interface WorkspaceRef {
  id: string;
  name: string;
}
