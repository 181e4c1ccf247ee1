import { describe, expect, it } from "vitest";
import { createPreviewCodeApi } from "./previewCodeApi";

describe("the sample workspaces API", () => {
  it("reveals a new run's log one line per 700 ms, hides its changes until review and freezes on cancel", async () => {
    let now = 1_000_000;
    const api = createPreviewCodeApi(() => now);
    const run = await api.start("preview", { command: "npm test" });
    expect(run.id).toBe("run-2");
    expect((await api.workspaces())[0]?.status).toBe("running");
    now += 2 * 700 + 10;
    const page = await api.log(run.id, 0);
    expect(page.lines.map((l) => l.seq)).toEqual([1, 2]);
    expect(page.lines[1]?.at).toBe(new Date(1_000_000 + 2 * 700).toISOString());
    expect(page.done).toBe(false);
    expect((await api.run(run.id)).changes).toEqual([]);
    await api.cancel(run.id);
    now += 60_000;
    const frozen = await api.log(run.id, 2);
    expect(frozen).toEqual({ lines: [], done: true });
    expect((await api.run(run.id)).run.status).toBe("cancelled");
    expect((await api.workspaces())[0]?.status).toBe("idle");
  });

  it("ends a run after twelve lines, decides, applies and refuses what it cannot do", async () => {
    let now = 5_000_000;
    const api = createPreviewCodeApi(() => now);
    const run = await api.start("preview", { prompt: "Tidy up" });
    now += 12 * 700;
    const log = await api.log(run.id, 0);
    expect(log.lines).toHaveLength(12);
    expect(log.lines.at(-1)?.text).toBe("Done. 3 files changed, ready for your review.");
    const detail = await api.run(run.id);
    expect(detail.run.status).toBe("awaiting_review");
    expect(detail.changes.map((c) => [c.path, c.status, c.decision])).toEqual([
      ["apps/web/src/format.ts", "modified", "pending"],
      ["apps/web/src/format.test.ts", "modified", "pending"],
      ["docs/2026-12-18-log.md", "added", "pending"],
    ]);
    detail.changes[0]!.decision = "accepted"; // answers are copies
    expect((await api.run(run.id)).changes[0]?.decision).toBe("pending");
    for (const c of detail.changes) await api.decide(run.id, c.id, "rejected");
    expect((await api.apply(run.id)).status).toBe("rejected");
    await expect(api.file("preview", "secret.txt")).rejects.toThrow("This file isn’t in the sample.");
    await expect(api.run("run-99")).rejects.toThrow("This run no longer exists.");
    await expect(api.move("preview", { label: "x", online: true, target: "device" })).rejects.toThrow("The sample workspace can’t move.");
    await expect(api.create({ agent_id: "a", repo: "o/n", branch: "", target: "device" })).rejects.toThrow(
      "Workspaces can’t be created in the sample.",
    );
    expect(await api.primary()).toBeNull();
    expect((await api.tree("preview")).map((e) => e.path)).toContain("cloudflare/worker/index.ts");
  });
});
