/** The text a live row shows: the streamed text while it extends the polled text, else the polled text. */
export function liveText(streamed: string | undefined, polled: string): string {
  return streamed !== undefined && streamed.startsWith(polled) ? streamed : polled;
}

/** Words revealed so far (runs of non-space characters) in the locale's digit grouping. */
export function wordCountText(text: string): string {
  const count = text.match(/\S+/g)?.length ?? 0;
  return `${count.toLocaleString()} ${count === 1 ? "word" : "words"}`;
}

/** The progress label: "Thinking" reads "Writing" once there is text. */
export function progressLabel(label: string | undefined, text: string): string | undefined {
  return label === "Thinking" && text ? "Writing" : label;
}

export type StreamUpdate = { kind: "text"; text: string } | { kind: "finished" } | { kind: "ignore" };

/** One server-sent event of a bot turn applied to the streamed text so far. */
export function applyStreamEvent(turnId: string, current: string, event: string, data: string): StreamUpdate {
  if (event === "RUN_FINISHED" || event === "RUN_ERROR") return { kind: "finished" };
  let parsed: unknown;
  try {
    parsed = JSON.parse(data);
  } catch {
    return { kind: "ignore" };
  }
  if (parsed === null || typeof parsed !== "object") return { kind: "ignore" };
  const record = parsed as Record<string, unknown>;
  if (record.turn_id !== turnId) return { kind: "ignore" };
  if (event === "STATE_SNAPSHOT" && typeof record.text === "string") return { kind: "text", text: record.text };
  if (event === "TEXT_MESSAGE_CONTENT" && typeof record.delta === "string") {
    return { kind: "text", text: current + record.delta };
  }
  return { kind: "ignore" };
}
