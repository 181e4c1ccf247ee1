import { describe, expect, it } from "vitest";
import { hasNewMessages } from "./alerts";
import { botLook, initials, initialsColour } from "./avatarStyle";
import { readComputerSetup } from "./computerSetup";
import { dialogTitle, initialShellState, shellReducer, teamChangeEffects, type ShellState } from "./shellState";
import { currentWorkspace, workspaceList } from "./workspaces";

describe("avatar looks", () => {
  it.each([
    ["buddy", { kind: "tint", rotation: 0 }],
    ["mint", { kind: "tint", rotation: -90 }],
    ["pink", { kind: "tint", rotation: 85 }],
    ["sky", { kind: "tint", rotation: -40 }],
    ["peach", { kind: "tint", rotation: 135 }],
    ["🦊", { kind: "emoji", text: "🦊" }],
    ["fox 🦊", { kind: "emoji", text: "fox 🦊" }],
    ["a long name with 🦊", { kind: "plain" }],
    ["toString", { kind: "plain" }],
    ["", { kind: "plain" }],
    [null, { kind: "plain" }],
  ])("bot avatar %j", (avatar, look) => {
    expect(botLook(avatar)).toEqual(look);
  });

  it.each([
    ["Ada Lovelace", "AL"],
    ["  ada   byron lovelace ", "AB"],
    ["émile", "É"],
    ["𝒜lpha beta", "𝒜B"],
    ["", ""],
  ])("initials of %j are %j", (name, expected) => {
    expect(initials(name)).toBe(expected);
  });

  it("picks the initials colour by the sum of first UTF-16 units, modulo 6", () => {
    // "AB": 65 + 66 = 131, 131 % 6 = 5 → the sixth colour.
    expect(initialsColour("AB")).toBe("#cee5ff");
    // "A": 65 % 6 = 5; "B": 66 % 6 = 0.
    expect(initialsColour("B")).toBe("#dbdefe");
    // An astral character counts once, with its first (high surrogate) unit: 0xd835 = 55349, % 6 = 5.
    expect(initialsColour("𝒜")).toBe("#cee5ff");
    expect(initialsColour("  B  ")).toBe(initialsColour("B"));
  });
});

describe("computer setup from the address", () => {
  it.each([
    ["https://x.test/?powers=computer", {}, "/"],
    ["https://x.test/app?bridge_code=AB12CD34&keep=1#h", { code: "AB12CD34" }, "/app?keep=1#h"],
    ["https://x.test/?powers=other", null, null],
    ["https://x.test/", null, null],
  ])("%s", (href, setup, cleaned) => {
    expect(readComputerSetup(href)).toEqual({ setup, cleaned });
  });
});

describe("workspaces", () => {
  it("lists shared teams first and Personal last; with no teams only Personal", () => {
    const list = workspaceList([{ id: "p1", name: "Mine" }, { id: "t1", name: "Acme" }, { id: "t2", name: "Beta" }], "p1");
    expect(list.map((w) => w.name)).toEqual(["Acme", "Beta", "Personal"]);
    expect(currentWorkspace(list, "").id).toBe("t1");
    expect(currentWorkspace(list, "t2").id).toBe("t2");
    expect(currentWorkspace(list, "gone").id).toBe("t1");
    const alone = workspaceList([], "p1");
    expect(currentWorkspace(alone, "").name).toBe("Personal");
  });
});

describe("shell state", () => {
  const base = (): ShellState => ({ ...initialShellState({ selected: "bot:b1", setup: null }), search: "abc", filter: "Unread" });

  it("pressing Messages while there clears search, filter and selection; from elsewhere it only switches", () => {
    const home = shellReducer(base(), { type: "messagesHome" });
    expect(home).toMatchObject({ section: "messages", search: "", filter: "All", selected: null });
    const fromTasks = shellReducer({ ...base(), section: "tasks" }, { type: "messagesHome" });
    expect(fromTasks).toMatchObject({ section: "messages", search: "abc", filter: "Unread", selected: "bot:b1" });
  });

  it("changing section closes the compose sheet, sets the focus id and clears the start-chat error", () => {
    const state = { ...base(), composing: true, startError: "x", focusId: "old" };
    expect(shellReducer(state, { type: "section", section: "tasks", focusId: "t9" })).toMatchObject({
      section: "tasks",
      composing: false,
      focusId: "t9",
      startError: "",
    });
  });

  it("choosing another workspace closes the compose sheet and clears the focus id; the section stays", () => {
    const state = { ...base(), section: "team" as const, workspace: "t1", composing: true, focusId: "p7" };
    expect(shellReducer(state, { type: "workspace", id: "t2" })).toMatchObject({
      section: "team",
      workspace: "t2",
      composing: false,
      focusId: null,
    });
    // A task or post opened from a message switches workspace first, then sets its focus id.
    const steps = [{ type: "workspace", id: "t2" }, { type: "section", section: "tasks", focusId: "k1" }] as const;
    expect(steps.reduce(shellReducer, state)).toMatchObject({ section: "tasks", workspace: "t2", focusId: "k1" });
  });

  it("the shortcut does nothing while a dialog is open, and closes the conversation only on narrow windows", () => {
    const open = { ...base(), section: "team" as const, dialog: "teams" as const };
    expect(shellReducer(open, { type: "shortcut", narrow: true })).toBe(open);
    expect(shellReducer({ ...base(), section: "team" }, { type: "shortcut", narrow: false })).toMatchObject({ section: "messages", selected: "bot:b1" });
    expect(shellReducer({ ...base(), section: "team" }, { type: "shortcut", narrow: true })).toMatchObject({ section: "messages", selected: null });
  });

  it("opening the page for computer setup opens Settings; any other dialog forgets the setup", () => {
    const start = initialShellState({ selected: null, setup: { code: "c" } });
    expect(start.dialog).toBe("profile");
    expect(shellReducer(start, { type: "dialog", dialog: "profile" }).setup).toEqual({ code: "c" });
    expect(shellReducer(start, { type: "dialog", dialog: "teams" }).setup).toBeNull();
    expect(shellReducer(start, { type: "dialog", dialog: null }).setup).toBeNull();
  });

  it("titles dialogs, entries by name", () => {
    expect(dialogTitle("bot")).toBe("New AI");
    expect(dialogTitle("new")).toBe("New message");
    expect(dialogTitle({ entry: { id: "c", name: "Ada" } })).toBe("Ada");
    expect(dialogTitle({ entry: { id: "c", name: "" } })).toBe("Conversation options");
  });
});

describe("new-message alerts", () => {
  const conv = (id: string, last: string | null, sender: string, unread: number) => ({
    id,
    unread_count: unread,
    last_message: last === null ? null : { id: last, sender_id: sender },
  });
  it.each([
    { name: "a new message from someone else", before: [conv("c1", "m1", "u2", 1)], after: [conv("c1", "m2", "u2", 2)], alert: true },
    { name: "a new conversation with an unread message", before: [], after: [conv("c9", "m1", "u2", 1)], alert: true },
    { name: "the same last message", before: [conv("c1", "m1", "u2", 1)], after: [conv("c1", "m1", "u2", 1)], alert: false },
    { name: "my own message", before: [conv("c1", "m1", "u2", 1)], after: [conv("c1", "m2", "me", 1)], alert: false },
    { name: "nothing unread", before: [conv("c1", "m1", "u2", 0)], after: [conv("c1", "m2", "u2", 0)], alert: false },
    { name: "a last message without id", before: [], after: [conv("c1", null, "u2", 3)], alert: false },
  ])("$name: $alert", ({ before, after, alert }) => {
    expect(hasNewMessages(before, after, "me")).toBe(alert);
  });
});

describe("team changes", () => {
  const run = (team: string, action: string, current: string, openTeam?: string) => {
    const effects = teamChangeEffects(team, action, current, "p1", openTeam);
    if (!effects) return null;
    const state = effects.actions.reduce(shellReducer, { ...initialShellState({ selected: "chat:c1", setup: null }), workspace: current, dialog: "manage" as const });
    return { state, forget: effects.forget };
  };

  it("closing the current team moves to Personal, closes its open conversation and forgets it", () => {
    const result = run("t1", "close", "t1", "t1");
    expect(result?.state).toMatchObject({ workspace: "p1", section: "team", selected: null, dialog: null });
    expect(result?.forget).toBe(true);
  });

  it("deleting another team keeps the workspace and the conversation of another team", () => {
    expect(run("t2", "delete", "t1", "t1")?.state).toMatchObject({ workspace: "t1", section: "messages", selected: "chat:c1", dialog: null });
  });

  it("reopening makes the team current and opens the team section; other actions change nothing", () => {
    expect(run("t3", "reopen", "t1")).toMatchObject({ state: { workspace: "t3", section: "team" }, forget: false });
    expect(run("t3", "rename", "t1")).toBeNull();
  });
});
