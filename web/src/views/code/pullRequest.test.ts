import { describe, expect, it, vi } from "vitest";
import { ApiError } from "../../core/api";
import { openPullRequest, PR_NONE, PR_POLLS, PR_STILL_PUSHING, pullRequestError } from "./pullRequest";
import type { PullRequestAnswer, WorkspaceJob } from "./types";

const pr = { url: "https://github.test/acme/app/pull/7", number: 7 };
const running: WorkspaceJob = { id: "job_1", status: "running", done: false, result: null };
const done = (result: WorkspaceJob["result"]): WorkspaceJob => ({ id: "job_1", status: "done", done: true, result });

function api(first: PullRequestAnswer, jobs: WorkspaceJob[]) {
  const job = vi.fn(async () => jobs.shift() ?? running);
  return { api: { pullRequest: vi.fn(async () => first), job }, job };
}

describe("pull-request polls", () => {
  const sleep = vi.fn(async () => undefined);

  it.each([
    ["an immediate answer", { pull_request: pr }, [], pr, 0],
    ["a job that finishes on the third poll", { pending: true, job_id: "job_1" }, [running, running, done({ ok: true, output: "", data: { pull_request: pr } })], pr, 3],
  ])("%s yields the pull request", async (_name, first, jobs, expected, polls) => {
    const { api: a, job } = api(first, [...jobs]);
    await expect(openPullRequest(a, "ws", "Fix", sleep)).resolves.toEqual(expected);
    expect(job).toHaveBeenCalledTimes(polls);
    expect(a.pullRequest).toHaveBeenCalledWith("ws", { title: "Fix", draft: true });
  });

  it.each([
    ["a failed job with its output", [done({ ok: false, output: "git push failed: denied" })], "git push failed: denied"],
    ["a failed job without output", [done({ ok: false, output: "" })], "Couldn’t open the pull request."],
    ["a done job without a pull request, with output", [done({ ok: true, output: "Committed abc and pushed x." })], "Committed abc and pushed x."],
    ["a done job without a pull request or output", [done({ ok: true })], PR_NONE],
  ])("%s fails with its text", async (_name, jobs, message) => {
    const { api: a } = api({ pending: true, job_id: "job_1" }, [...jobs]);
    await expect(openPullRequest(a, "ws", "Fix", sleep)).rejects.toThrow(message);
  });

  it("gives up after 90 polls of 2 seconds as still pushing", async () => {
    const waits: number[] = [];
    const { api: a, job } = api({ pending: true, job_id: "job_1" }, []);
    await expect(openPullRequest(a, "ws", "Fix", async (ms) => void waits.push(ms))).rejects.toThrow(PR_STILL_PUSHING);
    expect(job).toHaveBeenCalledTimes(PR_POLLS);
    expect(waits).toHaveLength(90);
    expect(new Set(waits)).toEqual(new Set([2000]));
  });

  it("shows the service's message for a refused request", () => {
    expect(pullRequestError(new ApiError(409, "Apply or discard the last run’s changes first."))).toBe(
      "Apply or discard the last run’s changes first.",
    );
    expect(pullRequestError("odd")).toBe("Couldn’t open the pull request.");
  });
});
