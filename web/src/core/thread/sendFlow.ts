import type { ReplyAnchor } from "./replyTracking";

/** The message being sent; at most one per conversation. */
export interface Outgoing {
  content: string;
  requestId: string;
  failed: boolean;
}

export interface SendSteps<M> {
  bot: boolean;
  lastMessageId: () => string | null;
  setAnchor: (anchor: ReplyAnchor) => void;
  clearFrames: () => void;
  getOutgoing: () => Outgoing | undefined;
  setOutgoing: (outgoing: Outgoing | undefined) => void;
  /** The service call; an empty answer means a bot turn was started. */
  send: (content: string, requestId: string) => Promise<M[]>;
  /** Adds messages not yet in the newest cached page to its end. */
  appendToNewestPage: (messages: M[]) => void;
  refetchMessages: () => Promise<unknown>;
  /** Refetches the bot's running replies and resolves with how many run. */
  refetchActivity: () => Promise<number>;
  onSent: () => void;
}

/**
 * Sends one message (or retries one with the same request id, so the service sees the same
 * idempotency key). Answers for a request id that is no longer the outgoing one are ignored.
 */
export async function runSend<M>(steps: SendSteps<M>, content: string, requestId: string): Promise<void> {
  steps.setAnchor(steps.bot ? steps.lastMessageId() : undefined);
  steps.clearFrames();
  steps.setOutgoing({ content, requestId, failed: false });
  let messages: M[];
  try {
    messages = await steps.send(content, requestId);
  } catch {
    steps.setAnchor(undefined);
    const current = steps.getOutgoing();
    if (current?.requestId === requestId) steps.setOutgoing({ ...current, failed: true });
    return;
  }
  if (steps.getOutgoing()?.requestId !== requestId) return;
  if (messages.length > 0) {
    steps.appendToNewestPage(messages);
    await steps.refetchMessages();
  } else {
    const [running] = await Promise.all([steps.refetchActivity(), steps.refetchMessages()]);
    if (running === 0) await steps.refetchMessages();
  }
  if (steps.getOutgoing()?.requestId !== requestId) return;
  steps.setOutgoing(undefined);
  steps.onSent();
}
