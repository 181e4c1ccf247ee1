import { describe, expect, it } from "vitest";
import { routeLabel, unreportedNote, usageLabel } from "./usage";

describe("usageLabel", () => {
  it.each([
    [{ reported_calls: 2, unreported_calls: 1, input_tokens: 1200, output_tokens: 34 }, "1,234 tokens"],
    [{ reported_calls: 1, input_tokens: 0, output_tokens: 0 }, "0 tokens"],
    [{ reported_calls: 0, unreported_calls: 3, input_tokens: 0, output_tokens: 0 }, "Tokens not reported"],
    [{ reported_calls: 0, unreported_calls: 0 }, "No calls yet"],
    [{}, "No calls yet"],
  ])("%j → %s", (counts, label) => {
    expect(usageLabel(counts, "en-US")).toBe(label);
  });

  it("groups digits the locale's way", () => {
    expect(usageLabel({ reported_calls: 1, input_tokens: 1_000_000, output_tokens: 234_567 }, "de-DE")).toBe("1.234.567 tokens");
    expect(unreportedNote(3, "en-US")).toBe("3 calls did not report tokens. Totals include reported usage only.");
  });

  it.each([
    ["local", "Local model"],
    ["bridge", "Subscription"],
    ["platform", "Kestrelvane AI"],
    ["api", "API"],
    ["partner", "partner"],
  ])("route %s reads %s", (route, label) => {
    expect(routeLabel(route)).toBe(label);
  });
});
