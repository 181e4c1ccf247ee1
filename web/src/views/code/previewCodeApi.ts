// The built-in sample of the workspaces API, used when the service does not offer it (the
// workspace list answers 404): one read-only workspace whose runs replay a fixed log.
import { ApiError } from "../../core/api";
import type { Change, CodeApi, LogLine, LogStream, Run, RunDetail, TreeEntry, Workspace } from "./types";

const LINE_MS = 700;

const FILES: Record<string, string> = {
  "README.md": "# Kestrelvane\n\nTeam chat, tasks and bots in one app.\n",
  "package.json": '{\n  "name": "kestrelvane",\n  "private": true,\n  "version": "0.0.0",\n  "type": "module"\n}\n',
  "apps/web/src/format.ts":
    'export function formatDay(date: Date, now = new Date()): string {\n  const sameYear = date.getFullYear() === now.getFullYear();\n  return date.toLocaleDateString(undefined, sameYear ? { month: "short", day: "numeric" } : { dateStyle: "medium" });\n}\n',
  "apps/web/src/format.test.ts":
    'import { expect, it } from "vitest";\nimport { formatDay } from "./format";\n\nit("keeps the year for older dates", () => {\n  expect(formatDay(new Date(2024, 0, 2), new Date(2026, 0, 2))).toContain("2024");\n});\n',
  "cloudflare/worker/index.ts":
    'export default {\n  async fetch(request: Request): Promise<Response> {\n    return new Response("ok", { headers: { "content-type": "text/plain" } });\n  },\n};\n',
};

const SCRIPT: ReadonlyArray<readonly [LogStream, string]> = [
  ["system", "Checked out kestrelvaneapp/kestrelvane2 on main."],
  ["agent", "Reading the inbox list and its date helper."],
  ["agent", "Older messages only show a time; adding the date when it is not today."],
  ["agent", "Editing apps/web/src/format.ts."],
  ["agent", "Adding a test for messages from another year."],
  ["stdout", "$ npm test -- format"],
  ["stdout", "✗ keeps the year for older dates (expected \"2024\")"],
  ["agent", "The year was dropped for older dates; fixing the format options."],
  ["stderr", "warning: browserslist data is 7 months old"],
  ["stdout", "✓ 4 tests passed"],
  ["agent", "Writing a short note in docs/2026-12-18-log.md."],
  ["agent", "Done. 3 files changed, ready for your review."],
];

const DIFFS: ReadonlyArray<Omit<Change, "id" | "decision">> = [
  {
    path: "apps/web/src/format.ts",
    status: "modified",
    diff: '@@ -1,4 +1,5 @@\n export function formatDay(date: Date, now = new Date()): string {\n   const sameYear = date.getFullYear() === now.getFullYear();\n-  return date.toLocaleDateString(undefined, sameYear ? { month: "short", day: "numeric" } : { dateStyle: "medium" });\n+  const options: Intl.DateTimeFormatOptions = sameYear ? { month: "short", day: "numeric" } : { year: "numeric", month: "short", day: "numeric" };\n+  return date.toLocaleDateString(undefined, options);\n }\n',
  },
  {
    path: "apps/web/src/format.test.ts",
    status: "modified",
    diff: '@@ -4,3 +4,7 @@ import { formatDay } from "./format";\n it("keeps the year for older dates", () => {\n   expect(formatDay(new Date(2024, 0, 2), new Date(2026, 0, 2))).toContain("2024");\n });\n+\n+it("leaves the year out this year", () => {\n+  expect(formatDay(new Date(2026, 4, 2), new Date(2026, 5, 2))).not.toContain("2026");\n+});\n',
  },
  {
    path: "docs/2026-12-18-log.md",
    status: "added",
    diff: "@@ -0,0 +1,3 @@\n+# 18 December 2026\n+\n+Older inbox messages now show their date.\n",
  },
];

interface SampleRun {
  run: Run;
  started: number;
  frozen: number | null; // lines shown when it was cancelled
  changes: Change[];
}

const copy = <T>(value: T): T => structuredClone(value);

export function createPreviewCodeApi(now: () => number = Date.now): CodeApi {
  const runs: SampleRun[] = [];
  let counter = 0;
  const workspace: Workspace = {
    id: "preview",
    name: "kestrelvane2",
    agent_id: null,
    target: "cloudflare",
    status: "idle",
    repo: "kestrelvaneapp/kestrelvane2",
    branch: "main",
    primary: true,
  };

  const shown = (r: SampleRun): number =>
    r.frozen ?? Math.min(SCRIPT.length, Math.max(0, Math.floor((now() - r.started) / LINE_MS)));

  const advance = (): void => {
    for (const r of runs)
      if (r.run.status === "running" && shown(r) >= SCRIPT.length) {
        r.run.status = "awaiting_review";
        r.run.finished_at = new Date(r.started + SCRIPT.length * LINE_MS).toISOString();
      }
    workspace.status = runs.some((r) => r.run.status === "running") ? "running" : "idle";
  };

  const begin = (request: { prompt?: string; command?: string }, started: number): SampleRun => {
    counter += 1;
    const id = `run-${counter}`;
    const run: Run = { id, status: "running", created_at: new Date(started).toISOString(), finished_at: null };
    if (request.command !== undefined) run.command = request.command;
    else run.prompt = request.prompt ?? "";
    const entry: SampleRun = {
      run,
      started,
      frozen: null,
      changes: DIFFS.map((d, i) => ({ ...d, id: `${id}-change-${i + 1}`, decision: "pending" })),
    };
    runs.unshift(entry);
    return entry;
  };

  const find = (id: string): SampleRun => {
    advance();
    const found = runs.find((r) => r.run.id === id);
    if (!found) throw new ApiError(404, "This run no longer exists.");
    return found;
  };

  begin({ prompt: "Show dates for older messages in the inbox" }, now() - 60_000);

  return {
    preview: true,
    workspaces: async () => {
      advance();
      return copy([workspace]);
    },
    tree: async () =>
      copy(
        Object.entries(FILES).map(([path, text]): TreeEntry => ({ path, type: "file", size: new TextEncoder().encode(text).length })),
      ),
    file: async (_workspace, path) => {
      const text = FILES[path];
      if (text === undefined) throw new ApiError(404, "This file isn’t in the sample.");
      return { content: text, truncated: false };
    },
    runs: async () => {
      advance();
      return copy(runs.map((r) => r.run));
    },
    create: async () => {
      throw new ApiError(400, "Workspaces can’t be created in the sample.");
    },
    start: async (_workspace, request) => {
      const entry = begin(request, now());
      advance();
      return copy(entry.run);
    },
    run: async (id): Promise<RunDetail> => {
      const r = find(id);
      return copy({ run: r.run, changes: r.run.status === "running" ? [] : r.changes });
    },
    log: async (id, after) => {
      const r = find(id);
      const count = shown(r);
      const lines: LogLine[] = [];
      for (let n = Math.max(0, Math.floor(after)) + 1; n <= count; n++) {
        const [stream, text] = SCRIPT[n - 1] ?? ["system", ""];
        lines.push({ seq: n, stream, text, at: new Date(r.started + n * LINE_MS).toISOString() });
      }
      return { lines, done: r.run.status !== "running" && count >= (r.frozen ?? SCRIPT.length) };
    },
    decide: async (id, changeId, decision) => {
      const change = find(id).changes.find((c) => c.id === changeId);
      if (change) change.decision = decision;
    },
    apply: async (id) => {
      const r = find(id);
      r.run.status = r.changes.some((c) => c.decision === "accepted") ? "applied" : "rejected";
      return copy(r.run);
    },
    cancel: async (id) => {
      const r = find(id);
      if (r.run.status !== "running") return;
      r.frozen = shown(r);
      r.run.status = "cancelled";
      r.run.finished_at = new Date(now()).toISOString();
      advance();
    },
    primary: async () => null,
    move: async () => {
      throw new ApiError(400, "The sample workspace can’t move.");
    },
    pullRequest: async () => {
      throw new ApiError(400, "The sample can’t open a pull request.");
    },
    job: async () => {
      throw new ApiError(404, "The sample has no jobs.");
    },
  };
}

export const previewCodeApi: CodeApi = createPreviewCodeApi();
