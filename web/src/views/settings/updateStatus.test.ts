import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { UpdatePoller, type UpdateView } from "./updatePoller";
import { checkDisabled, checkOffered, productName, readUpdateStatus, updateLine, type UpdateState } from "./updateStatus";

const checkedAt = Date.UTC(2026, 0, 5, 15, 30);

describe("update line", () => {
  it.each<[UpdateState, Record<string, unknown>, string | null, boolean]>([
    ["current", { checkedAt }, `You’re up to date. Last checked ${new Intl.DateTimeFormat("en-US", { dateStyle: "medium", timeStyle: "short" }).format(checkedAt)}.`, true],
    ["ready", { nextVersion: "2.4.0" }, "Version 2.4.0 is ready. Quit Kestrelvane and reopen it to finish updating.", false],
    ["checking", {}, "Checking for updates…", true],
    ["downloading", {}, "Installing the update. Keep Kestrelvane open.", true],
    ["failed", {}, "Couldn’t update Kestrelvane. Check your connection and try again.", true],
    ["needsInstall", {}, "Move Kestrelvane to Applications and open it there to enable updates.", false],
    ["unavailable", {}, "Updates are unavailable. Quit and reopen Kestrelvane to try again.", false],
    ["unsupported", {}, null, false],
    ["idle", {}, "Updates download automatically. Quit and reopen to use them.", true],
  ])("%s", (state, extra, line, offered) => {
    const status = readUpdateStatus({ state, version: "2.3.1", ...extra });
    expect(status).not.toBeNull();
    expect(updateLine(status!, "en-US")).toBe(line);
    expect(checkOffered(state)).toBe(offered);
    expect(productName(state)).toBe(state === "unsupported" ? "Kestrelvane" : "Kestrelvane for Mac");
  });

  it("disables the check while one runs", () => {
    expect(checkDisabled("idle", false)).toBe(false);
    expect(checkDisabled("idle", true)).toBe(true);
    expect(checkDisabled("checking", false)).toBe(true);
    expect(checkDisabled("downloading", false)).toBe(true);
  });

  it.each([null, "idle", { state: "sleeping", version: "1" }, { state: "idle" }, { state: "idle", version: 3 }])(
    "rejects the answer %j",
    (answer) => expect(readUpdateStatus(answer)).toBeNull(),
  );
});

describe("update polling", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // A host whose answers the test sets; records each call's `check`.
  function host() {
    const calls: boolean[] = [];
    let next: () => unknown = () => ({ state: "idle", version: "1.0.0" });
    const views: UpdateView[] = [];
    const poller = new UpdatePoller({
      invoke: async (check) => {
        calls.push(check);
        return next();
      },
      onChange: (v) => views.push(v),
    });
    return { calls, views, poller, answer: (f: () => unknown) => (next = f) };
  }
  const at = async (ms: number) => {
    await vi.advanceTimersByTimeAsync(ms);
  };

  it("polls at once, then every 10 s, and every 600 ms while checking or downloading", async () => {
    const h = host();
    h.poller.start();
    await at(0);
    expect(h.calls).toEqual([false]);
    await at(9_999);
    expect(h.calls).toHaveLength(1);
    await at(1);
    expect(h.calls).toHaveLength(2);

    h.answer(() => ({ state: "checking", version: "1.0.0" }));
    await at(10_000);
    expect(h.calls).toHaveLength(3);
    await at(600);
    expect(h.calls).toHaveLength(4);
    h.answer(() => ({ state: "downloading", version: "1.0.0" }));
    await at(600);
    await at(600);
    expect(h.calls).toHaveLength(6);
    h.answer(() => ({ state: "ready", version: "1.0.0", nextVersion: "1.1.0" }));
    await at(600);
    expect(h.calls).toHaveLength(7);
    await at(9_999);
    expect(h.calls).toHaveLength(7);
    expect(h.poller.view.status?.nextVersion).toBe("1.1.0");
    h.poller.stop();
    await at(60_000);
    expect(h.calls).toHaveLength(7);
  });

  it("does not retry a failed poll, and keeps the last status with the failure", async () => {
    const h = host();
    h.poller.start();
    await at(0);
    h.answer(() => {
      throw new Error("Unsupported desktop request.");
    });
    await at(10_000);
    expect(h.calls).toHaveLength(2);
    expect(h.poller.view).toMatchObject({ failed: true, status: { state: "idle" } });
    await at(9_999);
    expect(h.calls).toHaveLength(2);
    h.answer(() => ({ state: "idle", version: "1.0.0" }));
    await at(1);
    expect(h.calls).toHaveLength(3);
    expect(h.poller.view.failed).toBe(false);
  });

  it("before any status, a failure leaves no status", async () => {
    const h = host();
    h.answer(() => "nonsense");
    h.poller.start();
    await at(0);
    expect(h.poller.view).toEqual({ status: null, failed: true, checking: false });
  });

  it("a check asks the host, marks itself running, then polls at once", async () => {
    const h = host();
    h.poller.start();
    await at(0);
    h.answer(() => ({ state: "checking", version: "1.0.0" }));
    const checked = h.poller.check();
    expect(h.poller.view.checking).toBe(true);
    void h.poller.check(); // ignored while the first runs
    await checked;
    await at(0);
    expect(h.calls).toEqual([false, true, false]);
    expect(h.poller.view.checking).toBe(false);
    await at(600);
    expect(h.calls).toHaveLength(4);
  });
});
