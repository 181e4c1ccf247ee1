// Calls of the tasks section. Every write carries the task's version as last loaded and a request id.
import { apiRequest, encodeId, formQuery, ServiceApi, teamPath } from "../../../core/api";
import type { SerializedDraft } from "../mentions";
import type { EditorBody, LeadCandidate, Task } from "./taskRules";

export interface TaskComment {
  id: string;
  content: string;
  created_at: string;
  author?: { name?: string | null } | null;
}

export interface TeamBot {
  id: string;
  name: string;
}

export interface EditorOptions {
  candidates: LeadCandidate[];
  teamBots: TeamBot[];
}

const taskPath = (id: string): string => `/api/tasks/${encodeId(id)}`;
const list = <T,>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

export const loadTasks = async (teamId: string): Promise<Task[]> => list<Task>(await ServiceApi.tasks(teamId));
export const loadTaskComments = async (taskId: string): Promise<TaskComment[]> => list<TaskComment>(await ServiceApi.taskComments(taskId));

/** Lead candidates and team bots, loaded together. */
export async function loadEditorOptions(teamId: string): Promise<EditorOptions> {
  const [bots, agents] = await Promise.all([
    apiRequest<{ data?: unknown }>(`${teamPath(teamId)}/task-bots`),
    apiRequest<{ data?: unknown }>(`/api/agents${formQuery([["teamId", teamId]])}`),
  ]);
  return {
    candidates: list<LeadCandidate>(bots?.data).filter((b) => b && typeof b.id === "string"),
    teamBots: list<TeamBot>(agents?.data)
      .filter((b) => b && typeof b.id === "string")
      .map((b) => ({ id: b.id, name: b.name })),
  };
}

export async function createTask(teamId: string, body: EditorBody, requestId: string): Promise<void> {
  await apiRequest(`${teamPath(teamId)}/tasks`, body, requestId, "POST");
}

export async function changeTask(task: Task, change: object, requestId: string): Promise<void> {
  await apiRequest(taskPath(task.id), change, requestId, "PATCH");
}

/** Answers null: the task is gone. */
export async function deleteTask(task: Task, requestId: string): Promise<null> {
  await apiRequest(taskPath(task.id), { expected_version: task.version }, requestId, "DELETE");
  return null;
}

export async function tickItem(task: Task, kind: "person" | "bot", id: string, completed: boolean, requestId: string): Promise<void> {
  const listName = kind === "person" ? "assignees" : "agent-assignees";
  await apiRequest(`${taskPath(task.id)}/${listName}/${encodeId(id)}`, { completed, expected_version: task.version }, requestId, "PATCH");
}

export async function commentOnTask(taskId: string, draft: SerializedDraft, requestId: string): Promise<void> {
  await apiRequest(`${taskPath(taskId)}/comments`, draft, requestId, "POST");
}
