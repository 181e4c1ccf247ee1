import { isApiError } from "../../core/api";

export const SOMETHING_WENT_WRONG = "Something went wrong. Try again.";

/** The computer section's failure text: the service's message, else the fixed fallback. */
export function computerError(error: unknown): string {
  return isApiError(error) ? error.message : SOMETHING_WENT_WRONG;
}

/** Failures elsewhere show their own message. */
export function messageOf(error: unknown, fallback = SOMETHING_WENT_WRONG): string {
  return error instanceof Error && error.message ? error.message : fallback;
}
