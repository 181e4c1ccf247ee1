/** A request id for an idempotent send: four random 32-bit values from the platform's cryptographic source. */
export function makeRequestId(): string {
  const values = new Uint32Array(4);
  globalThis.crypto.getRandomValues(values);
  return Array.from(values, (v) => v.toString(10)).join("-");
}
