/**
 * Bot reply tracking. The anchor is the id of the last message when the user sent (null for an
 * empty conversation); `undefined` means no anchor is set.
 */
export type ReplyAnchor = string | null | undefined;

export interface TrackedMessage {
  id: string;
  mine: boolean;
}

/** A reply has arrived: the last message is not the user's and is newer than the anchor's message. */
export function replyArrived(anchor: ReplyAnchor, messages: readonly TrackedMessage[]): boolean {
  if (anchor === undefined) return false;
  const last = messages[messages.length - 1];
  if (!last || last.mine || last.id === anchor) return false;
  return anchor === null || messages.some((m) => m.id === anchor);
}

export interface TrackInput {
  anchor: ReplyAnchor;
  messages: readonly TrackedMessage[];
  running: boolean;
  wasRunning: boolean;
}

export type TrackResult = { kind: "keep" } | { kind: "clear" } | { kind: "set"; anchor: string };

/** Run after each change of the last message, the running state or the last message's mine-flag. */
export function trackReply(input: TrackInput): TrackResult {
  if (replyArrived(input.anchor, input.messages) || (input.wasRunning && !input.running)) {
    return { kind: "clear" };
  }
  const last = input.messages[input.messages.length - 1];
  if (input.running && last?.mine && input.anchor === undefined) return { kind: "set", anchor: last.id };
  return { kind: "keep" };
}
