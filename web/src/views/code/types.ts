// The records of the workspaces API as the view reads them.

export type Target = "device" | "cloudflare" | "server" | "tailscale";

export interface Workspace {
  id: string;
  name: string;
  agent_id: string | null;
  target: string;
  status: string;
  repo: string;
  branch: string;
  machine?: string | null;
  moving_from?: string | null;
  last_error?: string | null;
  primary?: boolean;
  updated_at?: string;
}

export interface TreeEntry {
  path: string;
  type: string;
  size?: number;
}

export interface WorkspaceFile {
  content: string;
  truncated: boolean;
}

export interface Run {
  id: string;
  prompt?: string | null;
  command?: string | null;
  status: string;
  created_at: string;
  finished_at?: string | null;
}

export type ChangeStatus = "added" | "deleted" | "modified" | "renamed";
export type Decision = "pending" | "accepted" | "rejected";

export interface Change {
  id: string;
  path: string;
  old_path?: string | null;
  status: ChangeStatus;
  decision: Decision;
  diff: string;
}

export interface RunDetail {
  run: Run;
  changes: Change[];
}

export type LogStream = "agent" | "stdout" | "stderr" | "system";

export interface LogLine {
  seq: number;
  stream: LogStream;
  text: string;
  at: string;
}

export interface LogPage {
  lines: LogLine[];
  done: boolean;
}

export interface PrimaryMachine {
  label: string;
  online: boolean;
  target: string;
  bridge_token_id?: string | null;
}

export interface PullRequest {
  url: string;
  number: number;
}

export interface CreateFields {
  agent_id: string;
  repo: string;
  branch: string;
  target: Target;
}

export type StartRequest = { prompt: string } | { command: string };

/** A pull-request answer: the request itself, or a job to follow until the push is done. */
export interface PullRequestAnswer {
  pending?: boolean;
  job_id?: string;
  pull_request?: PullRequest;
  output?: string;
}

export interface WorkspaceJob {
  id: string;
  status: string;
  done: boolean;
  result: { ok: boolean; output?: string; data?: { pull_request?: PullRequest } } | null;
}

/** The operations both the service-backed API and the sample provide. */
export interface CodeApi {
  preview: boolean;
  workspaces(): Promise<Workspace[]>;
  tree(workspace: string): Promise<TreeEntry[]>;
  file(workspace: string, path: string): Promise<WorkspaceFile>;
  runs(workspace: string): Promise<Run[]>;
  create(fields: CreateFields): Promise<Workspace>;
  start(workspace: string, request: StartRequest): Promise<Run>;
  run(runId: string): Promise<RunDetail>;
  log(runId: string, after: number): Promise<LogPage>;
  decide(runId: string, changeId: string, decision: Decision): Promise<void>;
  apply(runId: string): Promise<Run>;
  cancel(runId: string): Promise<void>;
  primary(): Promise<PrimaryMachine | null>;
  move(workspace: string, machine: PrimaryMachine): Promise<Workspace>;
  /** The first answer of a pull request; `job` follows a pending one. */
  pullRequest(workspace: string, request: { title: string; draft: true }): Promise<PullRequestAnswer>;
  job(workspace: string, jobId: string): Promise<WorkspaceJob>;
}
