// Shapes every view sees, built from the service's records.

export interface SessionUser {
  id: string;
  email: string;
  /** The account's name, or the e-mail address when the name is empty. */
  name: string;
  image?: string;
}

export interface MessageAction {
  id: string;
  status: string;
  detail: unknown;
  summary: string;
}

export interface ChatMessage {
  id: string;
  content: string;
  mine: boolean;
  createdAt: string;
  attachments: unknown[];
  widgets: unknown[];
  /** Bot messages: the proposed actions. */
  actions?: MessageAction[];
  /** Bot messages: delegations to other bots, as sent. */
  delegations?: unknown[];
  /** People's messages: the sender's display name. */
  sender?: string;
}

export interface MessagePage {
  messages: ChatMessage[];
  typing: string[];
  nextCursor: string | null;
}

export interface ActiveTurn {
  id: string;
  agentId: string;
  text: string;
  label: string | undefined;
}

/** A thread as the request layer reads it (an inbox entry). */
export interface ThreadRef {
  id: string;
  bot: boolean;
  shared: boolean;
}
