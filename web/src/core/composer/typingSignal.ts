const INTERVAL_MS = 3000;

/**
 * The "typing" signal of a conversation with people: at most one every 3 s while the draft has
 * text, one "stopped" when it is cleared or the composer goes away. Failures are ignored.
 */
export class TypingSignal {
  private last = 0;

  constructor(
    private readonly post: (active: boolean) => Promise<unknown>,
    private readonly now: () => number = () => Date.now(),
  ) {}

  changed(draft: string): void {
    if (/\S/.test(draft)) {
      const now = this.now();
      if (now - this.last > INTERVAL_MS) {
        this.last = now;
        this.send(true);
      }
    } else if (this.last !== 0) {
      this.last = 0;
      this.send(false);
    }
  }

  leave(): void {
    if (this.last !== 0) {
      this.last = 0;
      this.send(false);
    }
  }

  private send(active: boolean): void {
    this.post(active).catch(() => undefined);
  }
}
