import { describe, expect, it } from "vitest";
import { entryKey, fromServiceKey, toServiceKey } from "./entryKeys";
import { buildInboxModel, listItems, openDecision, type InboxFilter } from "./inboxModel";
import type { InboxAgent, InboxConversation, InboxRecord } from "./inboxTypes";
import { defaultTint, modelLabel } from "./labels";

const ME = "u_me";
const workspaces = [
  { id: "t_acme", name: "Acme" },
  { id: "t_personal", name: "Personal" },
];

const person = (id: string, name: string) => ({ user_id: id, profile: { name, avatar_url: null } });

function dm(id: string, team: string, peer: string, peerName: string, extra: Partial<InboxConversation> = {}) {
  return {
    id,
    team_id: team,
    type: "dm",
    participants: [person(ME, "Me"), person(peer, peerName)],
    ...extra,
  } satisfies InboxConversation;
}

function agent(id: string, extra: Partial<InboxAgent> = {}): InboxAgent {
  return { id, team_id: "t_personal", name: id, owner_user_id: ME, status: "active", ...extra };
}

function record(extra: Partial<InboxRecord> = {}): InboxRecord {
  return {
    personal: { id: "t_personal" },
    agents: [
      agent("b_orch", { is_orchestrator: true, name: "Helper", model: "gpt-5" }),
      agent("b_late", { last_message_at: "2026-12-19T10:00:00Z", last_message_preview: "  **Done** " }),
      agent("b_paused", { status: "paused" }),
      agent("b_theirs_chat", { team_id: "t_acme", owner_user_id: "u_ann", shared_access: "chat" }),
      agent("b_theirs_none", { team_id: "t_acme", owner_user_id: "u_ann", shared_access: "none" }),
      agent("b_team", { team_id: "t_acme", created_by: ME, owner_user_id: null, model: "claude-opus-4-1" }),
    ],
    conversations: [
      dm("c_ann_team", "t_acme", "u_ann", "Ann", {
        last_message_at: "2026-12-19T09:00:00Z",
        unread_count: 2,
        last_message: { sender_id: "u_ann", content: "team hello" },
      }),
      {
        id: "c_general",
        team_id: "t_acme",
        type: "channel",
        name: "general",
        participants: [person(ME, "Me"), person("u_ann", "Ann"), person("u_bob", "Bob")],
        last_message: { sender_id: "u_bob", sender: { name: "Bob" }, content: "", attachments: [{}], created_at: "2026-12-19T08:00:00Z" },
      },
      dm("c_ann_direct", "direct_1", "u_ann", "Ann", {
        last_message_at: "2026-12-19T11:00:00Z",
        unread_count: 1,
        last_message: { sender_id: ME, content: "see you" },
      }),
      dm("c_blocked", "direct_2", "u_eve", "Eve", { last_message_at: "2026-12-19T12:00:00Z" }),
      dm("c_cy_team", "t_gone", "u_cy", "Cy"),
    ],
    contacts: [{ id: "u_ann", name: "Ann" }],
    blocked_ids: ["u_eve"],
    ...extra,
  };
}

const build = (primary: string | null = null, folders = new Map<string, "archived" | "deleted">(), inbox = record()) =>
  buildInboxModel({ inbox, userId: ME, workspaces, primary, folders });

describe("inbox entries", () => {
  it("derives conversation and bot entries from the inbox record", () => {
    const model = build();
    const byId = new Map(model.entries.map((e) => [e.id, e]));
    expect(byId.get("c_ann_direct")).toMatchObject({
      peer: "u_ann", direct: true, historyOnly: false, scope: "Private", name: "Ann",
      status: "Private chat", preview: "You: see you", unread: 1,
    });
    expect(byId.get("c_ann_team")).toMatchObject({
      peer: "u_ann", direct: false, historyOnly: true, scope: "Acme", status: "Acme · Team history", preview: "team hello",
    });
    expect(byId.get("c_general")).toMatchObject({
      channel: true, name: "general", status: "Acme · Channel",
      preview: "Bob: Attachment", time: "2026-12-19T08:00:00Z",
    });
    expect(byId.get("c_cy_team")).toMatchObject({ scope: "Team", status: "Team · Team history", preview: "Direct message" });
    expect(byId.get("b_theirs_chat")).toMatchObject({ shared: true, status: "Acme · Shared · AI assistant" });
    expect(byId.get("b_team")).toMatchObject({ shared: false, personal: false, status: "Acme · Claude Opus 4.1", scope: "Acme" });
    expect(byId.get("b_late")).toMatchObject({ preview: "Done", avatar: defaultTint("b_late") });
    for (const hidden of ["b_paused", "b_theirs_none", "c_blocked"]) expect(byId.has(hidden)).toBe(false);
  });

  it.each([
    ["gpt-5", "GPT-5"],
    ["gpt-4.1-mini", "GPT-4.1 Mini"],
    ["claude-sonnet-4-5", "Claude Sonnet 4.5"],
    ["claude-haiku-3", "claude-haiku-3"],
    ["gpt-x", "gpt-x"],
    ["", "AI assistant"],
  ])("model label of %j is %j", (model, label) => {
    expect(modelLabel({ model })).toBe(label);
  });

  it("prefers the effective model and picks a tint by a 31-multiplier hash mod 5", () => {
    expect(modelLabel({ model: "gpt-5", effective_model: "gpt-5-mini" })).toBe("GPT-5 Mini");
    // "a" is byte 97: 97 mod 5 = 2 → pink; "ab": (2 × 31 + 98) mod 5 = 0 → buddy.
    expect(defaultTint("a")).toBe("pink");
    expect(defaultTint("ab")).toBe("buddy");
  });

  it("converts conversation keys to the service form and back; person and bot keys stay", () => {
    expect(toServiceKey("chat:c1")).toBe("room:c1");
    expect(fromServiceKey("room:c1")).toBe("chat:c1");
    expect(toServiceKey("person:u1")).toBe("person:u1");
    expect(toServiceKey("bot:b1")).toBe("bot:b1");
    expect(entryKey({ id: "c1", bot: false, peer: "u1" })).toBe("person:u1");
  });
});

describe("My Bot and groups", () => {
  it.each([
    ["an explicit primary", "b_late", new Map(), "b_late"],
    ["the personal orchestrator without a primary", null, new Map(), "b_orch"],
    ["an archived orchestrator falls back to the last own bot", null, new Map([["bot:b_orch", "archived"]]), "b_late"],
    ["a primary that is not an own bot", "b_theirs_chat", new Map(), "b_orch"],
  ] as const)("My Bot with %s", (_, primary, folders, expected) => {
    expect(build(primary, new Map(folders)).pinned?.id).toBe(expected);
  });

  it("prefixes My Bot’s preview while it has no time, and has none without own bots", () => {
    expect(build().pinned?.preview).toBe("My Bot · GPT-5");
    const inbox = record({ agents: [agent("b_theirs_chat", { owner_user_id: "u_ann", shared_access: "collaborate" })] });
    expect(build(null, new Map(), inbox).pinned).toBeUndefined();
  });

  it("gathers conversations with one person into one group, newest first", () => {
    const model = build();
    expect(model.groups.map((g) => g.map((e) => e.id))).toEqual([
      ["c_ann_direct", "c_ann_team"],
      ["c_general"],
      ["c_cy_team"],
    ]);
    expect(model.botList.map((b) => b.id)).toEqual(["b_orch", "b_late", "b_theirs_chat", "b_team"]);
  });
});

describe("list items", () => {
  const ids = (filter: InboxFilter, search = "", pins = new Set<string>(), folders = new Map<string, "archived" | "deleted">()) =>
    listItems(build(null, folders), { filter, search, pins, folders }).map((item) => item[0]?.id);

  it("orders My Bot, then pins, then newest first with id order on equal times", () => {
    const inbox = record();
    inbox.conversations.push(dm("c_a", "direct_3", "u_x", "X", { last_message_at: "2026-12-19T11:00:00.000Z" }));
    const model = build(null, new Map(), inbox);
    const order = listItems(model, { filter: "All", search: "", pins: new Set(["chat:c_general"]), folders: new Map() });
    // c_a and c_ann_direct share a time; entries without a time come last, by id.
    expect(order.map((i) => i[0]?.id)).toEqual([
      "b_orch", "c_general", "c_a", "c_ann_direct", "b_late", "b_team", "b_theirs_chat", "c_cy_team",
    ]);
  });

  it.each([
    ["Bots", "", ["b_orch", "b_late", "b_team", "b_theirs_chat"]],
    ["People", "", ["c_ann_direct", "c_cy_team"]],
    ["Unread", "", ["c_ann_direct"]],
    ["All", "  TEAM HELLO ", ["c_ann_direct"]],
    ["All", "shared", ["b_theirs_chat"]],
    ["All", "nothing like this", []],
  ] as const)("filter %s with search %j", (filter, search, expected) => {
    expect(ids(filter, search)).toEqual(expected);
  });

  it("shows foldered items only under their folder filter", () => {
    const folders = new Map<string, "archived" | "deleted">([["person:u_ann", "archived"], ["chat:c_general", "deleted"]]);
    expect(ids("Archived chats", "", new Set(), folders)).toEqual(["c_ann_direct"]);
    expect(ids("Deleted chats", "", new Set(), folders)).toEqual(["c_general"]);
    expect(ids("All", "", new Set(), folders)).not.toContain("c_ann_direct");
  });
});

describe("opening an entry", () => {
  const model = build();
  const annGroup = model.groups[0] ?? [];
  const team = annGroup.find((e) => e.id === "c_ann_team")!;
  const cy = model.groups[2]?.[0]!;

  it("opens the private chat for a team conversation with the same person", () => {
    expect(openDecision(team, annGroup, new Map(), [])).toEqual({ kind: "select", key: "chat:c_ann_direct" });
  });

  it("starts a private chat with a contact, opens a non-contact read-only, and shows options in a folder", () => {
    expect(openDecision(team, [team], new Map(), [{ id: "u_ann" }])).toEqual({ kind: "start", peer: "u_ann" });
    expect(openDecision(cy, [cy], new Map(), [{ id: "u_ann" }])).toEqual({ kind: "select", key: "chat:c_cy_team" });
    expect(openDecision(cy, [cy], new Map([["person:u_cy", "archived"]]), []).kind).toBe("options");
  });
});
