// The workspaces API of the service, through the one request function.
import { apiRequest, encodeId } from "../../core/api";
import type {
  CodeApi,
  LogPage,
  PrimaryMachine,
  PullRequestAnswer,
  Run,
  RunDetail,
  TreeEntry,
  Workspace,
  WorkspaceFile,
  WorkspaceJob,
} from "./types";

const workspacePath = (id: string): string => `/api/workspaces/${encodeId(id)}`;
const runPath = (id: string): string => `/api/workspace-runs/${encodeId(id)}`;

interface Data<T> {
  data: T;
}

async function data<T>(path: string, body?: unknown, method?: "GET" | "POST" | "PUT" | "DELETE"): Promise<T> {
  const answer = await apiRequest<Data<T>>(path, body, undefined, method);
  return answer.data;
}

export const serviceCodeApi: CodeApi = {
  preview: false,
  workspaces: async () => (await data<{ workspaces: Workspace[] }>("/api/workspaces")).workspaces,
  tree: async (workspace) => (await data<{ entries: TreeEntry[] }>(`${workspacePath(workspace)}/tree`)).entries,
  file: (workspace, path) => data<WorkspaceFile>(`${workspacePath(workspace)}/file?path=${encodeURIComponent(path)}`),
  runs: async (workspace) => (await data<{ runs: Run[] }>(`${workspacePath(workspace)}/runs`)).runs,
  create: async (fields) => {
    const body: Record<string, string> = { agent_id: fields.agent_id, repo: fields.repo, target: fields.target };
    if (fields.branch !== "") body.branch = fields.branch;
    return (await data<{ workspace: Workspace }>("/api/workspaces", body)).workspace;
  },
  start: async (workspace, request) => (await data<{ run: Run }>(`${workspacePath(workspace)}/runs`, request)).run,
  run: (runId) => data<RunDetail>(runPath(runId)),
  log: (runId, after) => data<LogPage>(`${runPath(runId)}/log?after=${Math.max(0, Math.floor(after))}`),
  decide: async (runId, changeId, decision) => {
    await apiRequest(`${runPath(runId)}/changes/${encodeId(changeId)}`, { decision });
  },
  apply: async (runId) => (await data<{ run: Run }>(`${runPath(runId)}/apply`, {})).run,
  cancel: async (runId) => {
    await apiRequest(`${runPath(runId)}/cancel`, {});
  },
  primary: async () => (await data<{ primary: PrimaryMachine | null }>("/api/compute/primary")).primary,
  move: async (workspace, machine) => {
    const body: Record<string, string> = { target: machine.target };
    if (machine.bridge_token_id) body.bridge_token_id = machine.bridge_token_id;
    return (await data<{ workspace: Workspace }>(`${workspacePath(workspace)}/move`, body)).workspace;
  },
  pullRequest: (workspace, request) => data<PullRequestAnswer>(`${workspacePath(workspace)}/pull-request`, request),
  job: (workspace, jobId) => data<WorkspaceJob>(`${workspacePath(workspace)}/jobs/${encodeId(jobId)}`),
};
