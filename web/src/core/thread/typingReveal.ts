import { clusterEnd } from "./graphemes";

export type RevealMode = "live" | "final";

export interface RevealEnvironment {
  now: () => number;
  requestFrame: (callback: () => void) => number;
  cancelFrame: (handle: number) => void;
  reducedMotion: () => boolean;
  hidden: () => boolean;
}

const MAX_ANIMATED = 32000;
const LONG_TEXT = 4000;
const LIVE_DELAY = 90;
const STEP_GAP = 32;
const LONG_STEP_GAP = 80;
const IDLE_RESET = 180;
const BUDGET: Record<RevealMode, number> = { live: 240, final: 180 };

export function browserRevealEnvironment(): RevealEnvironment {
  return {
    now: () => performance.now(),
    requestFrame: (cb) => requestAnimationFrame(cb),
    cancelFrame: (handle) => cancelAnimationFrame(handle),
    reducedMotion: () =>
      typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches,
    hidden: () => typeof document !== "undefined" && document.visibilityState === "hidden",
  };
}

/**
 * Shows a growing text progressively: a few characters per display frame, paced so that each
 * change of the target is caught up within a short budget, cut on grapheme cluster boundaries.
 */
export class TypingReveal {
  private shown: string;
  private target: string;
  private startedAt: number | null = null;
  private lastStep: number;
  private budget = 0;
  private frame: number | null = null;

  constructor(
    private readonly mode: RevealMode,
    initial: string,
    private readonly onFrame: (text: string) => void,
    private readonly env: RevealEnvironment = browserRevealEnvironment(),
  ) {
    this.shown = initial;
    this.target = initial;
    this.lastStep = env.now();
    if (initial) this.startedAt = this.lastStep;
  }

  get text(): string {
    return this.shown;
  }

  setTarget(target: string): void {
    if (target === this.target) return;
    const now = this.env.now();
    this.target = target;
    if (target && this.startedAt === null) this.startedAt = now;
    if (now - this.lastStep > IDLE_RESET) this.lastStep = now;
    this.budget = BUDGET[this.mode];
    if (this.showAllAtOnce()) {
      this.cancel();
      this.show(target);
      return;
    }
    this.schedule();
  }

  dispose(): void {
    this.cancel();
  }

  private showAllAtOnce(): boolean {
    return (
      this.env.reducedMotion() ||
      this.env.hidden() ||
      !this.target.startsWith(this.shown) ||
      this.target.length > MAX_ANIMATED
    );
  }

  private schedule(): void {
    if (this.frame === null && this.shown !== this.target) {
      this.frame = this.env.requestFrame(() => {
        this.frame = null;
        this.step();
      });
    }
  }

  private cancel(): void {
    if (this.frame !== null) this.env.cancelFrame(this.frame);
    this.frame = null;
  }

  private step(): void {
    if (this.showAllAtOnce()) {
      this.show(this.target);
      return;
    }
    const now = this.env.now();
    const gap = this.target.length > LONG_TEXT ? LONG_STEP_GAP : STEP_GAP;
    const tooEarly = this.mode === "live" && this.startedAt !== null && now - this.startedAt < LIVE_DELAY;
    const elapsed = now - this.lastStep;
    if (tooEarly || elapsed < gap) {
      this.schedule();
      return;
    }
    const remaining = this.target.length - this.shown.length;
    let end = this.target.length;
    if (elapsed < this.budget) {
      const rate = Math.max(0.075, remaining / this.budget);
      const n = Math.max(1, Math.ceil(elapsed * rate));
      end = clusterEnd(this.target, this.shown.length + n);
    }
    this.budget = Math.max(0, this.budget - elapsed);
    this.lastStep = now;
    this.show(this.target.slice(0, end));
    this.schedule();
  }

  private show(text: string): void {
    this.shown = text;
    this.lastStep = this.env.now();
    this.onFrame(text);
  }
}
