import { fromServiceKey, toServiceKey } from "./entryKeys";
import type { Folder, PinsRecord } from "./inboxTypes";

export type PinAction = "pin" | "unpin" | "primary";
export type MoveAction = "archive" | "delete" | "restore";

export type PinsChange =
  | { action: PinAction | MoveAction; key: string }
  | { action: "import"; primary: string | null; keys: string[] };

export interface PinsState {
  pin: string | null;
  pins: ReadonlySet<string>;
  folders: ReadonlyMap<string, Folder>;
  pinError: string;
  /** True while the service keeps the pins (folders are offered only then). */
  service: boolean;
}

export interface PinsStoreOptions {
  userId: string;
  /** PUT /api/inbox/pins; the answer is the new pins record. */
  update: (change: PinsChange) => Promise<PinsRecord>;
  /** Nothing while the platform reports a network; else a promise that resolves when it does.
   * Each change waits for it before it is sent. */
  online?: () => Promise<void> | undefined;
  storage?: Storage | undefined;
}

export const IMPORT_ERROR = "Couldn’t sync saved pins. Retrying shortly.";
export const CHANGE_ERROR = "Couldn’t save that change. Try again.";

function stateFrom(record: PinsRecord, pinError: string): PinsState {
  const folders = new Map<string, Folder>();
  for (const [key, folder] of Object.entries(record.folders ?? {})) folders.set(fromServiceKey(key), folder);
  return {
    pin: record.primary ?? null,
    pins: new Set((record.keys ?? []).map(fromServiceKey)),
    folders,
    pinError,
    service: true,
  };
}

function defaultStorage(): Storage | undefined {
  try {
    return globalThis.localStorage;
  } catch {
    return undefined;
  }
}

/**
 * Pins, My Bot and folders. Changes apply locally at once and go to the service through one
 * serial queue; when the queue runs empty the last state the service confirmed wins, so a
 * failed change is undone. Without a service pins record, pins live in local storage.
 */
export class PinsStore {
  private state: PinsState;
  private confirmed: PinsRecord | null = null;
  private queue: PinsChange[] = [];
  private running = false;
  private listeners = new Set<() => void>();
  private readonly storage: Storage | undefined;

  constructor(private readonly options: PinsStoreOptions) {
    this.storage = options.storage ?? defaultStorage();
    const local = this.readLocal();
    this.state = { pin: local.primary, pins: new Set(local.keys), folders: new Map(), pinError: "", service: false };
  }

  get snapshot(): PinsState {
    return this.state;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Whether a change is waiting or running. */
  get busy(): boolean {
    return this.running || this.queue.length > 0;
  }

  /** Takes the pins of a freshly fetched inbox record. */
  inboxFetched(pins: PinsRecord | null | undefined): void {
    if (!pins) {
      if (this.state.service) return;
      const local = this.readLocal();
      this.set({ ...this.state, pin: local.primary, pins: new Set(local.keys) });
      return;
    }
    if (this.busy) return;
    if (this.confirmed && pins.revision < this.confirmed.revision) return;
    this.confirmed = pins;
    this.set(stateFrom(pins, this.state.pinError));
    const local = this.readLocal();
    if (local.primary || local.keys.length > 0) {
      this.enqueue({ action: "import", primary: local.primary, keys: local.keys.map(toServiceKey) });
    }
  }

  changePin(action: PinAction, key: string): void {
    const pins = new Set(this.state.pins);
    if (action === "pin") pins.add(key);
    else pins.delete(key);
    const pin = action === "primary" ? key.slice(4) : this.state.pin;
    this.set({ ...this.state, pins, pin });
    if (this.state.service) {
      this.enqueue({ action, key: toServiceKey(key) });
      return;
    }
    this.writeLocal(pins, action === "primary" ? pin : undefined);
  }

  moveChat(action: MoveAction, key: string): void {
    if (!this.state.service) return;
    const folders = new Map(this.state.folders);
    if (action === "restore") folders.delete(key);
    else folders.set(key, action === "archive" ? "archived" : "deleted");
    const pins = new Set(this.state.pins);
    pins.delete(key);
    this.set({ ...this.state, folders, pins });
    this.enqueue({ action, key: toServiceKey(key) });
  }

  private enqueue(change: PinsChange): void {
    this.queue.push(change);
    if (!this.running) void this.drain();
  }

  private async drain(): Promise<void> {
    this.running = true;
    while (this.queue.length > 0) {
      const change = this.queue.shift() as PinsChange;
      try {
        // Like the other writes that may wait, a change is held while the platform is offline;
        // it stays applied locally meanwhile and the queue keeps its order.
        const offline = this.options.online?.();
        if (offline) await offline;
        this.confirmed = await this.options.update(change);
        if (change.action === "import") this.clearLocal();
        this.set({ ...this.state, pinError: "" });
      } catch {
        this.set({ ...this.state, pinError: change.action === "import" ? IMPORT_ERROR : CHANGE_ERROR });
      }
    }
    this.running = false;
    if (this.confirmed) this.set(stateFrom(this.confirmed, this.state.pinError));
  }

  private set(next: PinsState): void {
    this.state = next;
    for (const listener of this.listeners) listener();
  }

  private agentKey(): string {
    return `pinned-agent:${this.options.userId}`;
  }

  private chatsKey(): string {
    return `pinned-chats:${this.options.userId}`;
  }

  private readLocal(): { primary: string | null; keys: string[] } {
    try {
      const primary = this.storage?.getItem(this.agentKey()) || null;
      const raw = this.storage?.getItem(this.chatsKey());
      const parsed: unknown = raw ? JSON.parse(raw) : [];
      const keys = Array.isArray(parsed) ? parsed.filter((k): k is string => typeof k === "string") : [];
      return { primary, keys };
    } catch {
      return { primary: null, keys: [] };
    }
  }

  private writeLocal(pins: ReadonlySet<string>, primary: string | null | undefined): void {
    try {
      this.storage?.setItem(this.chatsKey(), JSON.stringify([...pins]));
      if (primary) this.storage?.setItem(this.agentKey(), primary);
    } catch {
      // Storage may be full or blocked; the pins still hold for this page.
    }
  }

  private clearLocal(): void {
    try {
      this.storage?.removeItem(this.agentKey());
      this.storage?.removeItem(this.chatsKey());
    } catch {
      // Nothing to do: the import is repeated harmlessly next time.
    }
  }
}
