// What a failed action shows: the service's own message, or a fixed text of the screen.
import { isApiError } from "../../core/api";

export const FEED_FALLBACK = "Couldn’t confirm this change. Check your connection.";
export const RUNNER_FALLBACK = "Couldn’t save changes. Try again.";

/** A refusal the client makes before sending anything; its text is shown as it stands. */
export class ClientRefusal extends Error {}

function ownText(error: unknown): string {
  if (isApiError(error) || error instanceof ClientRefusal) return error.message;
  return "";
}

/** Feed actions (post, comment, like, delete, new channel). */
export function feedErrorText(error: unknown): string {
  return (isApiError(error) && error.message) || FEED_FALLBACK;
}

/** Actions run by the work action runner (tasks, team settings). */
export function runnerErrorText(error: unknown): string {
  return ownText(error) || RUNNER_FALLBACK;
}
