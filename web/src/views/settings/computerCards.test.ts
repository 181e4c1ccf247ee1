import { describe, expect, it } from "vitest";
import {
  accessCeiling, accessOptions, applyingNote, botsUseLine, cardRows, computerCards, pickerValue, type BridgeStatus, type ComputerCard,
} from "./computerCards";

const bridge: BridgeStatus = {
  online: true,
  hostname: "studio",
  cwd: "/Users/alex/work",
  last_seen_at: "2026-01-02T10:00:00Z",
  cli_details: [
    { cli: "claude", installed: true, authenticated: true },
    { cli: "codex", installed: true, authenticated: false },
    { cli: "gemini", installed: true, authenticated: true },
  ],
};

describe("picker", () => {
  it.each<[Partial<ComputerCard>, ReturnType<typeof accessOptions>, string]>([
    [{}, ["off"], "off"],
    [{ max_access: "edit", desired_access: "full" }, ["off", "edit"], "edit"],
    [{ max_access: "full", desired_access: "edit", access: "full" }, ["off", "edit", "full"], "edit"],
    [{ max_access: "full", access: "full" }, ["off", "edit", "full"], "full"],
    [{ max_access: "edit", access: "full" }, ["off", "edit"], "edit"],
    [{ max_access: "root", access: "edit" }, ["off"], "off"],
    [{ max_access: "full", desired_access: "bogus", access: "edit" }, ["off", "edit", "full"], "edit"],
  ])("%j offers %j showing %s", (fields, options, value) => {
    const card = { name: "studio", ...fields };
    expect(accessOptions(accessCeiling(card))).toEqual(options);
    expect(pickerValue(card, null)).toBe(value);
  });

  it("shows the level being sent, within the ceiling", () => {
    const card = { name: "studio", max_access: "edit", desired_access: "off" };
    expect(pickerValue(card, "edit")).toBe("edit");
    expect(pickerValue(card, "full")).toBe("edit");
  });

  it.each<[Partial<ComputerCard>, string | null]>([
    [{ online: true, desired_access: "full", access: "edit" }, "Applying on studio…"],
    [{ online: false, desired_access: "full", access: "edit" }, null],
    [{ online: true, desired_access: "full", access: "full" }, null],
    [{ online: true, desired_access: "full" }, null],
  ])("applying note for %j", (fields, note) => {
    expect(applyingNote({ name: "studio", ...fields })).toBe(note);
  });
});

describe("cards", () => {
  it("uses the paired computers when there are any", () => {
    const cards = computerCards({ hostname: "studio", computers: [{ id: "b1", name: "studio" }, { id: "b2", name: "" }] }, bridge);
    expect(cards.map((c) => [c.id, c.name])).toEqual([["b1", "studio"], ["b2", "Computer"]]);
  });

  it("falls back to one card named by the host name, with folder and last seen from the bridge status", () => {
    const cards = computerCards({ hostname: "studio", online: false, agent: true, shell: true, computers: [] }, bridge);
    expect(cards).toEqual([
      { name: "studio", online: false, agent: true, shell: true, cwd: "/Users/alex/work", last_seen_at: "2026-01-02T10:00:00Z" },
    ]);
    expect(cards[0]?.id).toBeUndefined(); // so no picker
    expect(computerCards({ hostname: null, computers: [] }, bridge)).toEqual([]);
  });

  it("lists only rows with a value", () => {
    const card: ComputerCard = {
      name: "studio", agent: true, autonomy: "edit", cwd: "/w", platform: "darwin",
      tailscale: { dns_name: null, ip: "100.64.0.2" }, ssh_hosts: ["build", "nas"],
    };
    expect(cardRows(card, [card], bridge)).toEqual([
      ["Can do", "Agents can edit files in the folder"],
      ["Folder", "/w"],
      ["System", "macOS"],
      ["Tailscale", "100.64.0.2"],
      ["Can reach", "build, nas"],
      ["Coding agents", "claude, gemini"],
    ]);
    expect(cardRows({ name: "x", platform: "freebsd", tailscale: {}, ssh_hosts: [] }, [card, card], bridge)).toEqual([
      ["Can do", "Chat only. Bots can’t run work here."],
      ["System", "freebsd"],
      ["Tailscale", "Connected"],
    ]);
  });

  it.each<[Partial<ComputerCard>, string]>([
    [{ agent: true, shell: true }, "Full access: agents and shell commands"],
    [{ agent: true, shell: false }, "Agents can read files but not change them"],
    [{ agent: true, autonomy: "ask", shell: true }, "Agents can read files but not change them"],
    [{ agent: false, autonomy: "full" }, "Chat only. Bots can’t run work here."],
  ])("can do for %j", (fields, text) => {
    const card = { name: "x", ...fields };
    expect(cardRows(card, [card], undefined)[0]).toEqual(["Can do", text]);
  });

  it("shows coding agents on the only card, or the one the bridge status names", () => {
    const studio = { name: "studio" }, laptop = { name: "laptop" };
    const agents = (card: ComputerCard, cards: ComputerCard[]) => cardRows(card, cards, bridge).find((r) => r[0] === "Coding agents");
    expect(agents(laptop, [laptop])).toEqual(["Coding agents", "claude, gemini"]);
    expect(agents(studio, [laptop, studio])).toEqual(["Coding agents", "claude, gemini"]);
    expect(agents(laptop, [laptop, studio])).toBeUndefined();
  });

  it("says which computer bots use when two or more online ones run agents", () => {
    const on = (name: string) => ({ name, online: true, agent: true });
    expect(botsUseLine([on("studio"), { name: "nas", online: true, agent: false }, on("laptop")])).toBe(
      "Bots use studio unless you name another in chat, like “on laptop”.",
    );
    expect(botsUseLine([on("studio"), { ...on("laptop"), online: false }])).toBeNull();
  });
});
