// Waiting for a condition in flows without fixed sleeps.

/**
 * Polls `check` until it gives a truthy value, which it returns. With `retryErrors`, a check that
 * throws counts as not yet met (the last error is what a timeout throws); otherwise the error ends
 * the wait at once.
 */
export async function eventually(check, { timeout = 15_000, interval = 100, what = "", retryErrors = false } = {}) {
  const end = Date.now() + timeout;
  let last;
  let lastError;
  while (Date.now() < end) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      if (!retryErrors) throw error;
      lastError = error;
    }
    await new Promise((r) => setTimeout(r, interval));
  }
  if (lastError) throw lastError;
  throw new Error(`condition not met in time${what ? `: ${what}` : ""} (last: ${JSON.stringify(last)})`);
}
