import { describe, expect, it } from "vitest";
import { IdempotencyKeeper } from "../keeper";
import {
  canSendNote,
  controlBody,
  controlText,
  emptyHandoffText,
  handoffOptions,
  joinableBots,
  limitReached,
  liveControlEvents,
  noteProblem,
  notesLeftBehind,
  normalizeRecord,
  queuesOnKey,
  startAction,
  startLabel,
  turnBody,
  turnState,
  type BotControl,
  type BotTurn,
  type TaskBotsRecord,
} from "./taskBotRules";

const turn = (over: Partial<BotTurn> = {}): BotTurn => ({
  id: "t1",
  agent_id: "atlas",
  bot_name: "Atlas",
  user_name: "Sam Patel",
  phase: "part",
  status: "working",
  run_id: "r1",
  assignment: "Check prices",
  reply: null,
  failure: null,
  superseded: false,
  file_path: null,
  created_at: "2026-12-20T10:00:00.000Z",
  ...over,
});

const control = (over: Partial<BotControl> = {}): BotControl => ({
  id: "c1",
  run_id: "r1",
  turn_id: "t1",
  action: "steer",
  status: "applied",
  user_name: "Sam Patel",
  bot_name: "Atlas",
  target_name: null,
  message: null,
  ...over,
});

const record = (over: Partial<TaskBotsRecord> = {}): TaskBotsRecord => ({
  ...normalizeRecord({ can_join: true, can_run: true, can_control: true, run_token: "tok", task_version: 3 }),
  ...over,
});

const lead = { id: "kestrel", name: "Kestrel" };
const helper = (over = {}) => ({ id: "quill", name: "Quill", user_id: "jordan", user_name: "Jordan Lee", shared: true, active: true, ...over });

describe("start action", () => {
  it.each([
    ["can_delegate false with a lead", { can_delegate: false, lead }, null],
    ["can_delegate absent with a lead", { lead }, "Ask Kestrel"],
    ["can_delegate absent without a lead", {}, "Ask bot"],
    ["can_delegate false without a lead", { can_delegate: false }, "Ask bot"],
    ["my helper is asked before the lead", { lead, helpers: [helper({ user_id: "me" })] }, "Ask Quill"],
    ["delegate with a shared helper", { can_delegate: true, lead, helpers: [helper()] }, "Work together"],
    ["delegate when the only helper is unavailable", { can_delegate: true, lead, helpers: [helper({ active: false })] }, "Start work"],
    ["no right to run", { can_run: false }, null],
  ] as Array<[string, Partial<TaskBotsRecord>, string | null]>)("%s", (_name, over, label) => {
    const r = record(over);
    const start = startAction(r);
    expect(start ? startLabel(r, start, "me") : null).toBe(label);
    if (start) expect(start.run_token).toBe("tok");
  });
});

describe("instruction limit", () => {
  it.each([
    [11, false],
    [12, true],
    [13, true],
  ])("%i controls on the run: limit %s", (count, reached) => {
    const controls = Array.from({ length: count }, (_, i) => control({ id: `c${i}` }));
    // Controls of another run do not count.
    controls.push(control({ id: "other", run_id: "r0" }));
    expect(limitReached(record({ controls }), turn())).toBe(reached);
  });
});

describe("notes", () => {
  it.each([
    ["x".repeat(2000), "", true],
    ["x".repeat(2001), "Shorten your note by 1 characters.", false],
    [`  ${"x".repeat(2000)}  `, "", true],
    ["😀".repeat(1001), "Shorten your note by 2 characters.", false], // two units each
    ["   ", "", false],
  ])("a note of %#", (note, problem, sendable) => {
    expect(noteProblem(note)).toBe(problem);
    expect(canSendNote(note)).toBe(sendable);
  });

  it("keeps notes whose turn is no longer controllable as left behind", () => {
    const r = record({ turns: [turn({ id: "live" }), turn({ id: "done", status: "done" })] });
    const notes = { live: "still here", done: "too late", empty: "  " };
    expect(notesLeftBehind(notes, r)).toEqual([{ turnId: "done", note: "too late" }]);
    expect(notesLeftBehind(notes, { ...r, can_control: false }).map((n) => n.turnId)).toEqual(["live", "done"]);
  });
});

describe("keyboard rule", () => {
  const press = { key: "Enter", metaKey: false, ctrlKey: true, shiftKey: false, repeat: false, isComposing: false };
  it.each([
    ["Control+Enter", press, false, false, true],
    ["Command+Enter", { ...press, ctrlKey: false, metaKey: true }, false, false, true],
    ["Enter alone", { ...press, ctrlKey: false }, false, false, false],
    ["with Shift held", { ...press, shiftKey: true }, false, false, false],
    ["during composition", { ...press, isComposing: true }, false, false, false],
    ["on key repeat", { ...press, repeat: true }, false, false, false],
    ["while choosing a hand-off", press, true, false, false],
    ["on a touch device", press, false, true, false],
    ["another key", { ...press, key: "k" }, false, false, false],
  ])("%s", (_name, e, handoff, coarse, queues) => {
    expect(queuesOnKey(e, handoff, coarse)).toBe(queues);
  });
});

describe("request ids", () => {
  it("reuses the id for a retry of the same note and draws a new one once it changes", () => {
    let n = 0;
    const keeper = new IdempotencyKeeper(() => `id-${++n}`);
    const r = record();
    const first = keeper.idFor(controlBody(r, turn(), "steer", "Focus on yearly"));
    expect(keeper.idFor(controlBody(r, turn(), "steer", " Focus on yearly "))).toBe(first); // same trimmed body
    expect(keeper.idFor(controlBody(r, turn(), "steer", "Focus on monthly"))).toBe("id-2");
    expect(keeper.idFor(controlBody(r, turn(), "queue", "Focus on monthly"))).toBe("id-3");
    keeper.clear(); // after a success
    expect(keeper.idFor(controlBody(r, turn(), "queue", "Focus on monthly"))).toBe("id-4");
  });

  it.each([
    ["steer", "note", "", { turn_id: "t1", run_token: "tok", action: "steer", message: "note" }],
    ["stop", "ignored", "", { turn_id: "t1", run_token: "tok", action: "stop" }],
    ["handoff", "  ", "quill", { turn_id: "t1", run_token: "tok", action: "handoff", agent_id: "quill" }],
    ["handoff", "take it", "quill", { turn_id: "t1", run_token: "tok", action: "handoff", agent_id: "quill", message: "take it" }],
  ] as const)("the %s body", (action, note, agent, body) => {
    expect(controlBody(record(), turn(), action, note, agent)).toEqual(body);
  });
});

describe("hand-off", () => {
  const choices = [
    { id: "kestrel", name: "Kestrel", user_name: "Alex Rivera" },
    { id: "atlas", name: "Atlas", user_name: "Sam Patel" },
  ];
  it("never offers the bot doing the step", () => {
    expect(handoffOptions(record({ handoff_choices: choices }), turn()).map((c) => c.id)).toEqual(["kestrel"]);
  });
  it.each([
    [true, [lead], "Add your bot below to take this step."],
    [true, [], "Another active bot must be shared on this task first."],
    [false, [lead], "Another active bot must be shared on this task first."],
  ])("with nobody left (can_join %s)", (canJoin, botChoices, text) => {
    expect(emptyHandoffText(record({ can_join: canJoin, choices: botChoices }))).toBe(text);
  });
});

describe("control events", () => {
  it.each([
    [{ action: "handoff", target_name: "Quill" }, "Sam Patel handed Atlas’s step to Quill"],
    [{ action: "handoff" }, "Sam Patel handed Atlas’s step to another bot"],
    [{ action: "steer" }, "Sam Patel steered Atlas"],
    [{ action: "stop" }, "Sam Patel stopped the run"],
    [{ action: "queue", status: "queued" }, "Sam Patel queued a follow-up for Atlas"],
    [{ action: "queue", status: "applied" }, "Sam Patel queued a follow-up for Atlas · Started"],
    [{ action: "queue", status: "cancelled" }, "Sam Patel queued a follow-up for Atlas · Cancelled"],
  ])("%o", (over, text) => {
    expect(controlText(control(over))).toBe(text);
  });

  it("keeps the run's last control live while a turn of that run works, then moves it to history", () => {
    const controls = [control({ id: "old" }), control({ id: "q", action: "queue", status: "queued" }), control({ id: "last" })];
    const working = record({ controls, turns: [turn({ id: "t2" })] });
    expect(liveControlEvents(working).map((c) => c.id)).toEqual(["q", "last"]);
    const finished = record({ controls, turns: [turn({ id: "t2", status: "done" })] });
    expect(liveControlEvents(finished).map((c) => c.id)).toEqual(["q"]);
  });
});

describe("turn history lines", () => {
  it.each([
    [{ superseded: true, failure: "Stopped.", status: "failed" }, "Stopped", null],
    [{ superseded: true, status: "failed", reply: "ignored" }, "Replaced", null],
    [{ status: "done", reply: "**Done**" }, "Assignment · done", { markdown: "**Done**" }],
    [{ status: "failed", failure: "No key" }, "Assignment · failed", { markdown: "No key" }],
    [{ status: "failed" }, "Assignment · failed", { text: "Couldn’t finish this reply." }],
    [{ status: "waiting", phase: "followup" }, "Follow-up · waiting", { text: "Queued for later" }],
    [{ status: "waiting", phase: "finish" }, "Summary · waiting", { text: "Waiting for the team…" }],
    [{ status: "working", phase: null }, "working", { text: "Working…" }],
    [{ status: "paused", phase: "odd" }, "paused", { text: "Working…" }],
  ])("%o", (over, state, body) => {
    const t = turn(over as Partial<BotTurn>);
    expect(turnState(t)).toBe(state);
    expect(turnBody(t)).toEqual(body);
  });
});

describe("joining", () => {
  const choices = [{ id: "quill", name: "Quill" }, { id: "k2", name: "Kestrel" }];
  it.each([
    ["no helper yet", [], ["quill", "k2"]],
    ["my shared helper is left out", [helper({ user_id: "me" })], ["k2"]],
    ["a helper not yet shared can be shared", [helper({ user_id: "me", shared: false })], ["quill", "k2"]],
  ])("%s", (_name, helpers, ids) => {
    expect(joinableBots(record({ choices, helpers }), "me").map((b) => b.id)).toEqual(ids);
  });
});
