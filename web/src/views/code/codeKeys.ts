// Cache keys of the Code view; every one but the API choice begins with "code".
export const codeKeys = {
  api: () => ["code-api"] as const,
  all: () => ["code"] as const,
  workspaces: () => ["code", "workspaces"] as const,
  primary: () => ["code", "primary"] as const,
  runs: (workspace: string) => ["code", workspace, "runs"] as const,
  run: (runId: string) => ["code", "run", runId] as const,
  tree: (workspace: string) => ["code", workspace, "tree"] as const,
  file: (workspace: string, path: string) => ["code", workspace, "file", path] as const,
};

/** The message of a failure, or the view's fixed text. */
export function failureText(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}
