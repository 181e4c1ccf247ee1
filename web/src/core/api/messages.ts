import type { ActiveTurn, ChatMessage, MessageAction } from "./types";

type Json = Record<string, unknown>;

const asRecord = (value: unknown): Json =>
  value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Json) : {};
const asText = (value: unknown): string => (typeof value === "string" ? value : "");
const asList = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

/** A service message record as a `ChatMessage`; `mine` is decided by the caller. */
export function toChatMessage(raw: unknown, mine: boolean): ChatMessage {
  const record = asRecord(raw);
  const message: ChatMessage = {
    id: String(record.id ?? ""),
    content: asText(record.content),
    mine,
    createdAt: asText(record.created_at),
    attachments: asList(record.attachments),
    widgets: asList(record.widgets),
  };
  if ("role" in record) {
    message.actions = asList(record.actions).map((a) => {
      const action = asRecord(a);
      return {
        id: String(action.id ?? ""),
        status: asText(action.status),
        detail: action.detail,
        summary: asText(action.summary),
      } satisfies MessageAction;
    });
    message.delegations = asList(record.delegations);
  } else {
    message.sender = asText(asRecord(record.sender).name);
  }
  return message;
}

export function botMessage(raw: unknown): ChatMessage {
  return toChatMessage(raw, asRecord(raw).role === "user");
}

const QUEUE_START = "Queued for your local subscription bridge (";
const QUEUE_END = "to reply using your logged-in CLI subscription.";
const BRIDGE_ERROR = "Local CLI bridge error (";

/**
 * Replaces the computer bridge's status notices in a bot history: queue notices are dropped
 * except a final one, which becomes a waiting line; bridge errors become a short hint.
 */
export function filterBridgeNotices(messages: readonly ChatMessage[]): ChatMessage[] {
  const out: ChatMessage[] = [];
  messages.forEach((message, index) => {
    if (message.mine || (message.actions?.length ?? 0) > 0 || (message.delegations?.length ?? 0) > 0) {
      out.push(message);
      return;
    }
    const { content } = message;
    if (content.startsWith(QUEUE_START) && content.endsWith(QUEUE_END)) {
      if (index === messages.length - 1) out.push({ ...message, content: "Waiting for your computer…" });
      return;
    }
    if (content.startsWith(BRIDGE_ERROR)) {
      out.push({ ...message, content: "Couldn’t get a reply. Check the connection on your computer." });
      return;
    }
    out.push(message);
  });
  return out;
}

export const ACTIVITY_LABELS: Readonly<Record<string, string>> = {
  queued: "Queued",
  working: "Thinking",
  writing: "Writing",
  read: "Reading",
  search: "Searching",
  edit: "Editing",
  command: "Running a command",
  tool: "Using a tool",
  building: "Building",
  rendering: "Rendering",
  ready: "Ready",
};

export function activityLabel(steps: unknown): string | undefined {
  const running = asList(steps).map(asRecord).find((step) => step.status === "running");
  const kind = running ? asText(running.kind) : "working";
  return Object.hasOwn(ACTIVITY_LABELS, kind) ? ACTIVITY_LABELS[kind] : undefined;
}

export function toActiveTurns(data: unknown): ActiveTurn[] {
  return asList(asRecord(data).turns).map((t) => {
    const turn = asRecord(t);
    return {
      id: String(turn.turn_id ?? ""),
      agentId: String(turn.agent_id ?? ""),
      text: asText(turn.text),
      label: activityLabel(turn.steps),
    };
  });
}
