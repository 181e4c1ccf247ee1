import { beforeEach, describe, expect, it } from "vitest";
import type { PinsRecord } from "./inboxTypes";
import { CHANGE_ERROR, IMPORT_ERROR, PinsStore, type PinsChange } from "./pinsStore";

interface Pending {
  change: PinsChange;
  resolve: (record: PinsRecord) => void;
  reject: (error: Error) => void;
}

/** A service stand-in whose answers the test releases one by one. */
function controlledService() {
  const calls: Pending[] = [];
  const update = (change: PinsChange) =>
    new Promise<PinsRecord>((resolve, reject) => calls.push({ change, resolve, reject }));
  return { calls, update };
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const pinsRecord = (revision: number, keys: string[] = [], extra: Partial<PinsRecord> = {}): PinsRecord => ({
  primary: null,
  keys,
  folders: {},
  revision,
  ...extra,
});

beforeEach(() => localStorage.clear());

describe("pins queue", () => {
  it("sends changes one after another in order, in the service's key form", async () => {
    const service = controlledService();
    const store = new PinsStore({ userId: "u1", update: service.update, storage: localStorage });
    store.inboxFetched(pinsRecord(1));
    store.changePin("pin", "chat:c1");
    store.changePin("primary", "bot:b1");
    store.moveChat("archive", "person:u2");
    expect(service.calls.map((c) => c.change)).toEqual([{ action: "pin", key: "room:c1" }]);
    expect(store.snapshot.pins.has("chat:c1")).toBe(true);
    expect(store.snapshot.pin).toBe("b1");
    expect(store.snapshot.folders.get("person:u2")).toBe("archived");

    service.calls[0]!.resolve(pinsRecord(2, ["room:c1"]));
    await flush();
    expect(service.calls.map((c) => c.change.action)).toEqual(["pin", "primary"]);
    service.calls[1]!.resolve(pinsRecord(3, ["room:c1"], { primary: "b1" }));
    await flush();
    expect(service.calls[2]!.change).toEqual({ action: "archive", key: "person:u2" });
    service.calls[2]!.resolve(pinsRecord(4, ["room:c1"], { primary: "b1", folders: { "person:u2": "archived" } }));
    await flush();
    expect(store.snapshot).toMatchObject({ pin: "b1", pinError: "" });
    expect([...store.snapshot.pins]).toEqual(["chat:c1"]);
  });

  it("returns to the last confirmed state when a change fails, and ignores older records", async () => {
    const service = controlledService();
    const store = new PinsStore({ userId: "u1", update: service.update, storage: localStorage });
    store.inboxFetched(pinsRecord(5, ["room:c1"]));
    store.changePin("unpin", "chat:c1");
    expect(store.snapshot.pins.size).toBe(0);
    store.inboxFetched(pinsRecord(9, [])); // ignored while a change is waiting
    service.calls[0]!.reject(new Error("refused"));
    await flush();
    expect(store.snapshot.pinError).toBe(CHANGE_ERROR);
    expect([...store.snapshot.pins]).toEqual(["chat:c1"]);

    store.inboxFetched(pinsRecord(4, []));
    expect([...store.snapshot.pins]).toEqual(["chat:c1"]);
    store.inboxFetched(pinsRecord(5, ["room:c2"]));
    expect([...store.snapshot.pins]).toEqual(["chat:c2"]);
  });

  it("imports local pins once, only after the service has a pins record, and repeats a failed import", async () => {
    localStorage.setItem("pinned-agent:u1", "b7");
    localStorage.setItem("pinned-chats:u1", JSON.stringify(["chat:c1", "person:u2"]));
    const service = controlledService();
    const store = new PinsStore({ userId: "u1", update: service.update, storage: localStorage });
    expect(store.snapshot).toMatchObject({ pin: "b7", service: false });

    store.inboxFetched(undefined);
    expect(service.calls).toHaveLength(0);

    store.inboxFetched(pinsRecord(1));
    expect(service.calls[0]!.change).toEqual({ action: "import", primary: "b7", keys: ["room:c1", "person:u2"] });
    service.calls[0]!.reject(new Error("offline"));
    await flush();
    expect(store.snapshot.pinError).toBe(IMPORT_ERROR);
    expect(localStorage.getItem("pinned-agent:u1")).toBe("b7");

    store.inboxFetched(pinsRecord(1));
    expect(service.calls).toHaveLength(2);
    service.calls[1]!.resolve(pinsRecord(2, ["room:c1", "person:u2"], { primary: "b7" }));
    await flush();
    expect(localStorage.getItem("pinned-agent:u1")).toBeNull();
    expect(localStorage.getItem("pinned-chats:u1")).toBeNull();
    expect(store.snapshot).toMatchObject({ pin: "b7", pinError: "" });

    store.inboxFetched(pinsRecord(2, ["room:c1", "person:u2"], { primary: "b7" }));
    expect(service.calls).toHaveLength(2);
  });

  it("holds pin and folder changes while the platform is offline, then sends them in order", async () => {
    const service = controlledService();
    let reconnect: () => void = () => undefined;
    let offline: Promise<void> | undefined = new Promise<void>((resolve) => (reconnect = resolve));
    const store = new PinsStore({ userId: "u1", update: service.update, online: () => offline, storage: localStorage });
    store.inboxFetched(pinsRecord(1));
    store.moveChat("archive", "chat:c1");
    store.changePin("pin", "bot:b1");
    await flush();
    expect(service.calls).toHaveLength(0);
    expect(store.snapshot).toMatchObject({ pinError: "" });
    expect(store.snapshot.folders.get("chat:c1")).toBe("archived");
    // An inbox refresh meanwhile does not undo the waiting changes.
    store.inboxFetched(pinsRecord(2));
    expect(store.snapshot.folders.get("chat:c1")).toBe("archived");

    offline = undefined;
    reconnect();
    await flush();
    expect(service.calls.map((c) => c.change)).toEqual([{ action: "archive", key: "room:c1" }]);
    service.calls[0]!.resolve(pinsRecord(3, [], { folders: { "room:c1": "archived" } }));
    await flush();
    expect(service.calls[1]!.change).toEqual({ action: "pin", key: "bot:b1" });
  });

  it("keeps pins in local storage without a service record and offers no folders", () => {
    const service = controlledService();
    const store = new PinsStore({ userId: "u1", update: service.update, storage: localStorage });
    store.changePin("pin", "chat:c1");
    store.changePin("primary", "bot:b2");
    store.moveChat("archive", "chat:c1");
    expect(service.calls).toHaveLength(0);
    expect(store.snapshot.folders.size).toBe(0);
    expect(JSON.parse(localStorage.getItem("pinned-chats:u1") ?? "[]")).toEqual(["chat:c1"]);
    expect(localStorage.getItem("pinned-agent:u1")).toBe("b2");
  });
});
