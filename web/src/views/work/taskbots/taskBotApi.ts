// Calls of the task bots panel: the record and every decision, all at the task's bots path.
import { apiRequest, encodeId, ServiceApi } from "../../../core/api";
import { normalizeRecord, type ControlBody, type StartAction, type TaskBotsRecord } from "./taskBotRules";

const botsPath = (taskId: string): string => `/api/tasks/${encodeId(taskId)}/bots`;

export const loadTaskBots = async (taskId: string): Promise<TaskBotsRecord> => normalizeRecord(await ServiceApi.taskBots(taskId));

export async function joinTask(taskId: string, agentId: string): Promise<void> {
  await apiRequest(botsPath(taskId), { action: "join", agent_id: agentId, shared: true }, undefined, "POST");
}

export async function leaveTask(taskId: string): Promise<void> {
  await apiRequest(botsPath(taskId), { action: "leave" }, undefined, "POST");
}

export async function startTaskWork(taskId: string, start: StartAction): Promise<void> {
  await apiRequest(botsPath(taskId), start, undefined, "POST");
}

export async function sendControl(taskId: string, body: ControlBody, requestId: string): Promise<void> {
  await apiRequest(botsPath(taskId), body, requestId, "POST");
}
