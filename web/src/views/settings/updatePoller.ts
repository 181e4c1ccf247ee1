// Polls the host's update status: every 10 s, every 600 ms while a check or download runs. A
// failed poll is not retried; the next poll comes at its usual time. A check asks the host to
// start one and then polls at once.
import { pollDelay, readUpdateStatus, type UpdateStatus } from "./updateStatus";

export interface UpdateView {
  status: UpdateStatus | null;
  /** The last poll or check failed. */
  failed: boolean;
  /** A check call of our own is running. */
  checking: boolean;
}

export interface Timers {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

export interface UpdatePollerOptions {
  /** The host command `desktop_update` with {check}. */
  invoke: (check: boolean) => Promise<unknown>;
  onChange: (view: UpdateView) => void;
  timers?: Timers;
}

const defaultTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class UpdatePoller {
  #invoke: UpdatePollerOptions["invoke"];
  #onChange: UpdatePollerOptions["onChange"];
  #timers: Timers;
  #view: UpdateView = { status: null, failed: false, checking: false };
  #timer: unknown = undefined;
  #running = false;
  #polling = false;
  #pollAgain = false;

  constructor(options: UpdatePollerOptions) {
    this.#invoke = options.invoke;
    this.#onChange = options.onChange;
    this.#timers = options.timers ?? defaultTimers;
  }

  get view(): UpdateView {
    return this.#view;
  }

  start(): void {
    if (this.#running) return;
    this.#running = true;
    void this.poll();
  }

  stop(): void {
    this.#running = false;
    this.#cancelTimer();
  }

  /** Polls now (also the "Retry" of a panel that has no status yet). */
  async poll(): Promise<void> {
    if (!this.#running) return;
    if (this.#polling) {
      this.#pollAgain = true;
      return;
    }
    this.#cancelTimer();
    this.#polling = true;
    const answer = await this.#read(false);
    this.#polling = false;
    if (!this.#running) return;
    if (answer) this.#set({ status: answer, failed: false });
    else this.#set({ failed: true });
    if (this.#pollAgain) {
      this.#pollAgain = false;
      void this.poll();
      return;
    }
    this.#schedule();
  }

  /** "Check for Updates": asks the host to check, then polls at once. */
  async check(): Promise<void> {
    if (!this.#running || this.#view.checking) return;
    this.#set({ checking: true });
    const answer = await this.#read(true);
    if (!this.#running) return;
    if (!answer) {
      this.#set({ checking: false, failed: true });
      return;
    }
    this.#set({ checking: false, status: answer, failed: false });
    void this.poll();
  }

  async #read(check: boolean): Promise<UpdateStatus | null> {
    try {
      return readUpdateStatus(await this.#invoke(check));
    } catch {
      return null;
    }
  }

  #schedule(): void {
    this.#cancelTimer();
    this.#timer = this.#timers.setTimeout(() => {
      this.#timer = undefined;
      void this.poll();
    }, pollDelay(this.#view.status?.state));
  }

  #cancelTimer(): void {
    if (this.#timer !== undefined) this.#timers.clearTimeout(this.#timer);
    this.#timer = undefined;
  }

  #set(change: Partial<UpdateView>): void {
    this.#view = { ...this.#view, ...change };
    this.#onChange(this.#view);
  }
}
