// Rules of the task bots panel, apart from React: what the record means for this user (live
// turns, the start action, staleness), the texts of turns and control events, the note limit,
// the keyboard rule and the request bodies of controls.

export interface BotRef {
  id: string;
  name: string;
}

export interface Helper extends BotRef {
  user_id: string;
  user_name: string;
  shared: boolean;
  active: boolean;
}

export interface BotTurn {
  id: string;
  agent_id: string | null;
  bot_name: string;
  user_name: string;
  phase: string | null;
  status: string;
  run_id: string;
  assignment: string;
  reply: string | null;
  failure: string | null;
  superseded: boolean;
  file_path: string | null;
  created_at: string;
}

export interface HandoffChoice extends BotRef {
  user_name: string;
}

export interface BotControl {
  id: string;
  run_id: string;
  turn_id: string;
  action: string;
  status: string;
  user_name: string;
  bot_name: string;
  target_name: string | null;
  message: string | null;
}

export interface TaskBotsRecord {
  lead: BotRef | null;
  helpers: Helper[];
  turns: BotTurn[];
  choices: BotRef[];
  handoff_choices: HandoffChoice[];
  controls: BotControl[];
  can_join: boolean;
  can_run: boolean;
  can_delegate?: boolean;
  can_control: boolean;
  run_token: string;
  task_version: number;
}

export const BUSY_REFRESH_MS = 1_800;
export const IDLE_REFRESH_MS = 15_000;
export const MAX_RUN_CONTROLS = 12;
export const MAX_NOTE_UNITS = 2_000;

const PHASES: Record<string, string> = { plan: "Planning", part: "Assignment", finish: "Summary", followup: "Follow-up" };

export function phaseLabel(phase: string | null | undefined): string {
  return (phase && PHASES[phase]) || "";
}

const list = <T,>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]).filter((x) => x !== null && typeof x === "object") : []);

/** The record as sent, with lists that are always lists. */
export function normalizeRecord(raw: unknown): TaskBotsRecord {
  const r = (raw ?? {}) as Partial<TaskBotsRecord>;
  return {
    lead: r.lead && typeof r.lead === "object" ? r.lead : null,
    helpers: list<Helper>(r.helpers),
    turns: list<BotTurn>(r.turns),
    choices: list<BotRef>(r.choices),
    handoff_choices: list<HandoffChoice>(r.handoff_choices),
    controls: list<BotControl>(r.controls),
    can_join: r.can_join === true,
    can_run: r.can_run === true,
    ...(typeof r.can_delegate === "boolean" ? { can_delegate: r.can_delegate } : {}),
    can_control: r.can_control === true,
    run_token: typeof r.run_token === "string" ? r.run_token : "",
    task_version: typeof r.task_version === "number" ? r.task_version : Number.NaN,
  };
}

export const isLive = (t: BotTurn): boolean => Boolean(t.phase) && t.status === "working";
export const liveTurns = (r: TaskBotsRecord): BotTurn[] => r.turns.filter(isLive);
export const controllableTurns = (r: TaskBotsRecord): BotTurn[] => (r.can_control ? liveTurns(r) : []);
export const myHelper = (r: TaskBotsRecord, userId: string): Helper | undefined => r.helpers.find((h) => h.user_id === userId);

export function joinableBots(r: TaskBotsRecord, userId: string): BotRef[] {
  const mine = myHelper(r, userId);
  return mine?.shared ? r.choices.filter((c) => c.id !== mine.id) : r.choices;
}

export const busyRun = (r: TaskBotsRecord): boolean => r.turns.some((t) => t.status === "working" || t.status === "waiting");
export const teamHelp = (r: TaskBotsRecord): boolean => r.helpers.some((h) => h.shared && h.active !== false);

export type StartAction = { action: "delegate" | "run"; run_token: string };

export function startAction(r: TaskBotsRecord): StartAction | null {
  if (r.can_delegate === true) return { action: "delegate", run_token: r.run_token };
  if (r.can_run && (r.can_delegate === undefined || !r.lead)) return { action: "run", run_token: r.run_token };
  return null;
}

export function startLabel(r: TaskBotsRecord, start: StartAction, userId: string): string {
  if (start.action === "delegate") return teamHelp(r) ? "Work together" : "Start work";
  return `Ask ${myHelper(r, userId)?.name || r.lead?.name || "bot"}`;
}

export function startHint(r: TaskBotsRecord, start: StartAction): string {
  if (start.action === "run") return "Your team sees the reply. Uses your AI connection.";
  const ai = teamHelp(r) ? "The lead can assign every helper here, using your AI once per helper and twice for the lead. " : "Uses your AI. ";
  return `${ai}Bots can read public links in this task and save files to your workspace.`;
}

export const isStale = (taskVersion: number, r: TaskBotsRecord): boolean => taskVersion !== r.task_version;

/** Queued controls, plus the last control while a turn of its run works. */
export function liveControlEvents(r: TaskBotsRecord): BotControl[] {
  const last = r.controls[r.controls.length - 1];
  const lastLive = last !== undefined && last.status !== "queued" && r.turns.some((t) => t.run_id === last.run_id && t.status === "working");
  return r.controls.filter((c) => c.status === "queued" || (lastLive && c === last));
}

export function controlText(c: BotControl): string {
  let text: string;
  if (c.action === "handoff") text = `handed ${c.bot_name}’s step to ${c.target_name || "another bot"}`;
  else if (c.action === "steer") text = `steered ${c.bot_name}`;
  else if (c.action === "stop") text = "stopped the run";
  else if (c.action === "queue") text = `queued a follow-up for ${c.bot_name}`;
  else text = c.action;
  if (c.status === "cancelled") text += " · Cancelled";
  else if (c.action === "queue" && c.status === "applied") text += " · Started";
  return `${c.user_name} ${text}`;
}

/** The line under a past turn's bot name (without its date). */
export function turnState(t: BotTurn): string {
  if (t.superseded) return t.failure === "Stopped." ? "Stopped" : "Replaced";
  return [phaseLabel(t.phase), t.status].filter(Boolean).join(" · ");
}

export type TurnBody = { markdown: string } | { text: string } | null;

/** What a past turn shows below its assignment: Markdown of failure or reply, or a fixed text. */
export function turnBody(t: BotTurn): TurnBody {
  if (t.superseded) return null;
  if (t.failure) return { markdown: t.failure };
  if (t.reply) return { markdown: t.reply };
  if (t.status === "failed") return { text: "Couldn’t finish this reply." };
  if (t.status === "waiting") return { text: t.phase === "followup" ? "Queued for later" : "Waiting for the team…" };
  return { text: "Working…" };
}

export const runControlCount = (r: TaskBotsRecord, runId: string): number => r.controls.filter((c) => c.run_id === runId).length;
export const limitReached = (r: TaskBotsRecord, turn: BotTurn): boolean => runControlCount(r, turn.run_id) >= MAX_RUN_CONTROLS;

/** How many units the trimmed note is over the limit; 0 when it fits. */
export function noteExcess(note: string): number {
  return Math.max(0, note.trim().length - MAX_NOTE_UNITS);
}

export const noteProblem = (note: string): string => {
  const excess = noteExcess(note);
  return excess > 0 ? `Shorten your note by ${excess} characters.` : "";
};

export const canSendNote = (note: string): boolean => note.trim() !== "" && noteExcess(note) === 0;

export interface QueueKey {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  repeat: boolean;
  isComposing: boolean;
}

/** Whether a key press in a note queues it: Command or Control with Enter, none of the exceptions. */
export function queuesOnKey(e: QueueKey, choosingHandoff: boolean, coarsePointer: boolean): boolean {
  if (e.key !== "Enter" || !(e.metaKey || e.ctrlKey)) return false;
  return !e.shiftKey && !e.isComposing && !e.repeat && !choosingHandoff && !coarsePointer;
}

/** Hand-off recipients for a turn: every choice but the bot doing the step. */
export const handoffOptions = (r: TaskBotsRecord, turn: BotTurn): HandoffChoice[] => r.handoff_choices.filter((c) => c.id !== turn.agent_id);

export function emptyHandoffText(r: TaskBotsRecord): string {
  return r.can_join && r.choices.length > 0 ? "Add your bot below to take this step." : "Another active bot must be shared on this task first.";
}

export type ControlBody =
  | { turn_id: string; run_token: string; action: "steer" | "queue"; message: string }
  | { turn_id: string; run_token: string; action: "handoff"; agent_id: string; message?: string }
  | { turn_id: string; run_token: string; action: "stop" };

export function controlBody(r: TaskBotsRecord, turn: BotTurn, action: "steer" | "queue" | "stop" | "handoff", note: string, agentId = ""): ControlBody {
  const base = { turn_id: turn.id, run_token: r.run_token };
  const message = note.trim();
  if (action === "stop") return { ...base, action };
  if (action === "handoff") return message ? { ...base, action, agent_id: agentId, message } : { ...base, action, agent_id: agentId };
  return { ...base, action, message };
}

/** Notes whose turn can no longer be controlled: shown as left behind. */
export function notesLeftBehind(notes: Record<string, string>, r: TaskBotsRecord): Array<{ turnId: string; note: string }> {
  const live = new Set(controllableTurns(r).map((t) => t.id));
  return Object.entries(notes)
    .filter(([id, note]) => note.trim() !== "" && !live.has(id))
    .map(([turnId, note]) => ({ turnId, note }));
}
