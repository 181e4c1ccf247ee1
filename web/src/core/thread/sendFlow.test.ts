import { describe, expect, it } from "vitest";
import type { ReplyAnchor } from "./replyTracking";
import { makeRequestId } from "./requestId";
import { runSend, type Outgoing, type SendSteps } from "./sendFlow";

interface Msg { id: string; content: string }

/** A thread's send steps over plain in-memory state; `answers` decides each service call. */
function thread(bot: boolean, answers: Array<(content: string, id: string) => Promise<Msg[]>>) {
  const state = {
    outgoing: undefined as Outgoing | undefined,
    anchor: undefined as ReplyAnchor,
    page: [{ id: "m0", content: "hi" }] as Msg[],
    sentKeys: [] as string[],
    sentCount: 0,
    running: 0,
  };
  const steps: SendSteps<Msg> = {
    bot,
    lastMessageId: () => state.page.at(-1)?.id ?? null,
    setAnchor: (a) => { state.anchor = a; },
    clearFrames: () => {},
    getOutgoing: () => state.outgoing,
    setOutgoing: (o) => { state.outgoing = o; },
    send: (content, id) => {
      state.sentKeys.push(id);
      const answer = answers.shift();
      return answer ? answer(content, id) : Promise.reject(new Error("no answer"));
    },
    appendToNewestPage: (ms) => { state.page.push(...ms.filter((x) => !state.page.some((p) => p.id === x.id))); },
    refetchMessages: async () => {},
    refetchActivity: async () => state.running,
    onSent: () => { state.sentCount += 1; },
  };
  return { state, steps };
}

describe("sending", () => {
  it("makes request ids of four decimal 32-bit values", () => {
    const id = makeRequestId();
    expect(id).toMatch(/^\d{1,10}-\d{1,10}-\d{1,10}-\d{1,10}$/);
    expect(id.split("-").every((part) => Number(part) <= 0xffffffff)).toBe(true);
    expect(makeRequestId()).not.toBe(id);
  });

  it("marks a failed send and retries it with the same request id", async () => {
    const stored = new Map<string, Msg>();
    const storeOnce = async (content: string, key: string) => {
      if (!stored.has(key)) stored.set(key, { id: `m${stored.size + 1}`, content });
      return [stored.get(key)!];
    };
    const { state, steps } = thread(false, [() => Promise.reject(new Error("network")), storeOnce]);
    const id = makeRequestId();
    await runSend(steps, "hello", id);
    expect(state.outgoing).toEqual({ content: "hello", requestId: id, failed: true });
    expect(state.anchor).toBeUndefined();

    const failed = state.outgoing!;
    await runSend(steps, failed.content, failed.requestId);
    expect(state.sentKeys).toEqual([id, id]);
    expect(state.outgoing).toBeUndefined();
    expect(state.page.map((m) => m.content)).toEqual(["hi", "hello"]);
    expect(stored.size).toBe(1);
    expect(state.sentCount).toBe(1);
  });

  it("ignores a late answer for an older request id", async () => {
    let releaseOld: (ms: Msg[]) => void = () => {};
    const { state, steps } = thread(false, [
      () => new Promise((r) => { releaseOld = r; }),
      async () => [{ id: "m2", content: "second" }],
    ]);
    const first = runSend(steps, "first", "1-1-1-1");
    await runSend(steps, "second", "2-2-2-2");
    expect(state.outgoing).toBeUndefined();
    state.outgoing = { content: "third", requestId: "3-3-3-3", failed: false };
    releaseOld([{ id: "m1", content: "first" }]);
    await first;
    expect(state.outgoing?.requestId).toBe("3-3-3-3");
    expect(state.page.map((m) => m.id)).toEqual(["m0", "m2"]);
  });

  it("anchors a bot send on the last message and clears the outgoing message when the turn starts", async () => {
    const { state, steps } = thread(true, [async () => []]);
    let anchorDuringSend: ReplyAnchor;
    const send = steps.send;
    steps.send = (c, id) => { anchorDuringSend = state.anchor; return send(c, id); };
    state.running = 1;
    await runSend(steps, "do it", "9-9-9-9");
    expect(anchorDuringSend).toBe("m0");
    expect(state.outgoing).toBeUndefined();
    expect(state.sentCount).toBe(1);
  });
});
