// Rules of the task list and editor, apart from React: the order, the filter, a row's line, and
// the body the editor sends.
import { shortDate } from "../dates";

export type Priority = "urgent" | "high" | "medium" | "low";

export interface TaskAssignee {
  user_id: string;
  completed: boolean;
  profile?: { name?: string | null } | null;
}

export interface TaskBotAssignee {
  agent_id: string;
  completed: boolean;
  agent?: { name?: string | null } | null;
}

export interface Task {
  id: string;
  version: number;
  description: string;
  priority: string;
  due_date: string | null;
  completion_status: string;
  created_by: string | null;
  creator?: { name?: string | null } | null;
  created_at: string;
  lead_agent_id: string | null;
  lead_agent_name: string | null;
  comments_count: number;
  assignees: TaskAssignee[];
  agent_assignees: TaskBotAssignee[];
}

export interface LeadCandidate {
  id: string;
  name: string;
  mine: boolean;
}

export const PRIORITY_RANK: Record<string, number> = { urgent: 4, high: 3, medium: 2, low: 1 };
/** Low to urgent, as the editor lists them. */
export const PRIORITIES: Priority[] = ["low", "medium", "high", "urgent"];
export const DESCRIPTION_LIMIT = 5000;

export const priorityLabel = (p: string): string => (p ? p[0]!.toUpperCase() + p.slice(1) : p);
export const isDone = (t: Pick<Task, "completion_status">): boolean => t.completion_status === "completed";

/** Open before completed, then higher priority, then newer (creation times compared as text). */
export function compareTasks(a: Task, b: Task): number {
  const done = Number(isDone(a)) - Number(isDone(b));
  if (done !== 0) return done;
  const rank = (PRIORITY_RANK[b.priority] ?? 0) - (PRIORITY_RANK[a.priority] ?? 0);
  if (rank !== 0) return rank;
  return a.created_at < b.created_at ? 1 : a.created_at > b.created_at ? -1 : 0;
}

export type TaskFilter = "all" | "assigned" | "created";

export function visibleTasks(tasks: readonly Task[], filter: TaskFilter, userId: string): Task[] {
  const kept = tasks.filter((t) =>
    filter === "assigned" ? t.assignees.some((a) => a.user_id === userId) : filter === "created" ? t.created_by === userId : true,
  );
  // The order of compareTasks, with each task's key worked out once rather than per comparison.
  const keyed = kept.map((task) => ({ task, group: (isDone(task) ? 0 : 8) + (PRIORITY_RANK[task.priority] ?? 0), created: task.created_at }));
  keyed.sort((a, b) => b.group - a.group || (a.created < b.created ? 1 : a.created > b.created ? -1 : 0));
  return keyed.map((k) => k.task);
}

/** "High priority · Due Mar 4 · Led by Atlas · 2 replies". */
export function taskLine(task: Task): string {
  const parts = [`${priorityLabel(task.priority)} priority`];
  if (task.due_date) parts.push(`Due ${shortDate(task.due_date)}`);
  if (task.lead_agent_id && task.lead_agent_name) parts.push(`Led by ${task.lead_agent_name}`);
  if (task.comments_count > 0) parts.push(`${task.comments_count} ${task.comments_count === 1 ? "reply" : "replies"}`);
  return parts.join(" · ");
}

const pad = (n: number): string => String(n).padStart(2, "0");

/** An ISO time as the value of a local date-and-time field (minutes precision); "" when unparsable. */
export function toLocalInput(iso: string | null): string {
  if (!iso) return "";
  const t = new Date(iso);
  if (Number.isNaN(t.getTime())) return "";
  return `${t.getFullYear()}-${pad(t.getMonth() + 1)}-${pad(t.getDate())}T${pad(t.getHours())}:${pad(t.getMinutes())}`;
}

/** A local date-and-time field's value as an ISO UTC time; null when empty or unparsable. */
export function fromLocalInput(value: string): string | null {
  if (value === "") return null;
  const t = new Date(value);
  return Number.isNaN(t.getTime()) ? null : t.toISOString();
}

export interface EditorForm {
  description: string;
  leadId: string; // "" for "No lead"
  priority: string;
  due: string; // the local field's value
  people: string[];
  bots: string[];
}

export function initialForm(task: Task | null): EditorForm {
  return {
    description: task?.description ?? "",
    leadId: task?.lead_agent_id ?? "",
    priority: task?.priority ?? "medium",
    due: toLocalInput(task?.due_date ?? null),
    people: task ? task.assignees.map((a) => a.user_id) : [],
    bots: task ? task.agent_assignees.map((a) => a.agent_id) : [],
  };
}

export interface EditorBody {
  description: string;
  priority: string;
  due_date: string | null;
  assignee_ids: string[];
  agent_assignee_ids: string[];
  lead_agent_id?: string | null;
}

/** The people and bots the editor shows boxes for; only those can be checked. */
export interface EditorChoices {
  people: readonly string[];
  bots: readonly string[];
}

/**
 * The body the editor sends. An untouched Due keeps the stored value exactly (seconds and all);
 * when editing, `lead_agent_id` goes only when the choice differs from the task's lead.
 */
export function editorBody(form: EditorForm, task: Task | null, choices?: EditorChoices): EditorBody {
  const prefilled = toLocalInput(task?.due_date ?? null);
  const due_date = task && form.due === prefilled ? task.due_date : fromLocalInput(form.due);
  const body: EditorBody = {
    description: form.description.trim(),
    priority: form.priority,
    due_date,
    assignee_ids: form.people.filter((id) => !choices || choices.people.includes(id)).sort(),
    agent_assignee_ids: form.bots.filter((id) => !choices || choices.bots.includes(id)).sort(),
  };
  const lead = form.leadId === "" ? null : form.leadId;
  if (!task || lead !== (task.lead_agent_id ?? null)) body.lead_agent_id = lead;
  return body;
}

export interface LeadOption {
  value: string;
  label: string;
}

/** "No lead", the current lead when it is not a candidate, then every candidate. */
export function leadOptions(candidates: readonly LeadCandidate[], task: Task | null): LeadOption[] {
  const options: LeadOption[] = [{ value: "", label: "No lead" }];
  if (task?.lead_agent_id && !candidates.some((c) => c.id === task.lead_agent_id))
    options.push({ value: task.lead_agent_id, label: task.lead_agent_name || "Current lead" });
  for (const c of candidates) options.push({ value: c.id, label: `${c.name} · ${c.mine ? "Mine" : "Team"}` });
  return options;
}

/** Who may tick a checklist item: a leader any, anybody else only their own person item. */
export function mayTick(leader: boolean, userId: string, item: { kind: "person" | "bot"; id: string }): boolean {
  return leader || (item.kind === "person" && item.id === userId);
}
