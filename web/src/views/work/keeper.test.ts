import { describe, expect, it } from "vitest";
import { IdempotencyKeeper, randomUuid } from "./keeper";

describe("IdempotencyKeeper", () => {
  it("reuses an id only for an identical body", () => {
    let n = 0;
    const keeper = new IdempotencyKeeper(() => `id-${++n}`);
    const body = { description: "Ship", assignee_ids: ["a", "b"] };
    const steps: Array<[unknown, string]> = [
      [body, "id-1"],
      [{ ...body }, "id-1"], // same JSON text: a retry
      [{ ...body, assignee_ids: ["a"] }, "id-2"], // changed: a new request
      [body, "id-3"], // the keeper holds one pair only
      [{ assignee_ids: ["a", "b"], description: "Ship" }, "id-4"], // member order is part of the text
    ];
    for (const [b, id] of steps) expect(keeper.idFor(b)).toBe(id);
    keeper.clear();
    expect(keeper.idFor({ assignee_ids: ["a", "b"], description: "Ship" })).toBe("id-5");
  });

  it("draws UUIDs the desktop host admits as request ids", () => {
    const id = randomUuid();
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(new IdempotencyKeeper().idFor({})).not.toBe(new IdempotencyKeeper().idFor({}));
  });
});
