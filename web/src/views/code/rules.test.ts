import { describe, expect, it } from "vitest";
import { applyButton, languageOf, parseAsk, workspaceStatusText } from "./rules";
import type { Decision } from "./types";

describe("the ask parser", () => {
  it.each([
    ["$ ls", { command: "ls" }],
    ["  $   npm test -- --watch=false  ", { command: "npm test -- --watch=false" }],
    ["$", null],
    ["  $   ", null],
    ["  fix it  ", { prompt: "fix it" }],
    ["fix $HOME handling", { prompt: "fix $HOME handling" }],
    ["", null],
    [" \n\t ", null],
  ])("%j sends %j", (text, expected) => {
    expect(parseAsk(text)).toEqual(expected);
  });
});

describe("the apply button", () => {
  const changes = (...decisions: Decision[]) => decisions.map((decision) => ({ decision }));
  it.each([
    [changes("pending", "pending"), false, { label: "2 left to review", disabled: true, title: "Accept or reject every change first" }],
    [changes("accepted", "pending"), false, { label: "1 left to review", disabled: true, title: "Accept or reject every change first" }],
    [changes("accepted", "rejected"), false, { label: "Apply 1 change", disabled: false }],
    [changes("accepted", "accepted", "rejected"), false, { label: "Apply 2 changes", disabled: false }],
    [changes("rejected", "rejected"), false, { label: "Discard run", disabled: false }],
    [changes("accepted"), true, { label: "Applying…", disabled: true }],
  ])("%j (applying %s) reads %j", (list, applying, expected) => {
    expect(applyButton(list, applying)).toEqual(expected);
  });
});

describe("file languages and header status", () => {
  it.each([
    ["apps/web/src/format.ts", "typescript"],
    ["App.TSX", "tsx"],
    ["x.mjs", "javascript"],
    ["page.html", "xml"],
    ["Main.kt", "kotlin"],
    ["run.sh", "bash"],
    ["README.md", null],
    ["Makefile", null],
    [".ts", null],
    ["dir.ts/file", null],
  ])("%s is highlighted as %s", (path, label) => {
    expect(languageOf(path)).toBe(label);
  });

  it.each([
    [{ status: "moving", target: "device" }, "Saving work to move…"],
    [{ status: "opening", target: "device", moving_from: "laptop" }, "Moving to Your computer…"],
    [{ status: "opening", target: "device" }, "Checking out…"],
    [{ status: "failed", target: "server" }, "Checkout failed"],
    [{ status: "offline", target: "tailscale" }, "Tailscale machine is offline"],
    [{ status: "idle", target: "cloudflare" }, "Cloudflare sandbox"],
  ])("%j reads %s", (ws, text) => {
    expect(workspaceStatusText(ws)).toBe(text);
  });
});
