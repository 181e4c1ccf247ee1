// Opening a draft pull request: the first answer, then the job followed until the push is done.
import { isApiError } from "../../core/api";
import type { CodeApi, PullRequest } from "./types";

export const PR_POLL_MS = 2000;
export const PR_POLLS = 90;

export const PR_FAILED = "Couldn’t open the pull request.";
export const PR_STILL_PUSHING = "The machine is still pushing. Check back soon.";
export const PR_NONE = "Committed, but no pull request was opened.";

const wait = (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms));

/** The pull request, or a rejection whose message is the text to show. */
export async function openPullRequest(
  api: Pick<CodeApi, "pullRequest" | "job">,
  workspace: string,
  title: string,
  sleep: (ms: number) => Promise<void> = wait,
): Promise<PullRequest> {
  let answer = await api.pullRequest(workspace, { title, draft: true });
  if (answer.pending && answer.job_id) {
    const jobId = answer.job_id;
    let finished = false;
    for (let poll = 0; poll < PR_POLLS && !finished; poll++) {
      await sleep(PR_POLL_MS);
      const job = await api.job(workspace, jobId);
      if (!job.done || job.result === null) continue;
      finished = true;
      if (!job.result.ok) throw new Error(job.result.output || PR_FAILED);
      answer = { ...(job.result.data?.pull_request ? { pull_request: job.result.data.pull_request } : {}), output: job.result.output ?? "" };
    }
    if (!finished) throw new Error(PR_STILL_PUSHING);
  }
  if (!answer.pull_request) throw new Error(answer.output || PR_NONE);
  return answer.pull_request;
}

/** The text a failure shows: the service's or the flow's message, else the fixed one. */
export function pullRequestError(error: unknown): string {
  if (isApiError(error) || error instanceof Error) return error.message || PR_FAILED;
  return PR_FAILED;
}
