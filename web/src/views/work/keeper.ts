// The idempotency keeper: one request id per request body, so a retry after a failure reuses the
// id and any change to the request draws a new one.

/** A random version-4 UUID from the platform's cryptographic source. */
export function randomUuid(): string {
  const c = globalThis.crypto;
  if (typeof c.randomUUID === "function") return c.randomUUID();
  const b = c.getRandomValues(new Uint8Array(16));
  b[6] = ((b[6] ?? 0) & 0x0f) | 0x40;
  b[8] = ((b[8] ?? 0) & 0x3f) | 0x80;
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export class IdempotencyKeeper {
  private held: { body: string; id: string } | null = null;

  constructor(private readonly draw: () => string = randomUuid) {}

  /** The held id when `body` is identical to the held body; otherwise a new id, now held. */
  idFor(body: unknown): string {
    const text = JSON.stringify(body) ?? "";
    if (this.held && this.held.body === text) return this.held.id;
    const id = this.draw();
    this.held = { body: text, id };
    return id;
  }

  clear(): void {
    this.held = null;
  }
}
