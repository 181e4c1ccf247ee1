import { describe, expect, it } from "vitest";
import { installHost, useLocalServer } from "../../test/localServer";
import { ApiError } from "./ApiError";
import { isPrivateChat, ServiceApi } from "./ServiceApi";

const server = useLocalServer();

const json = (i: number) => JSON.parse(server.requests[i]?.body.toString() || "null") as unknown;

describe("session and sign-in", () => {
  it("signs in without a name field, signs up with one, and reads the session after", async () => {
    server.handle((r) =>
      r.url === "/api/auth/get-session"
        ? { body: { user: { id: "u1", email: "a@b.test", name: "", image: null } } }
        : { body: { user: { id: "u1" } } },
    );
    const user = await ServiceApi.login("  a@b.test ", "pw");
    expect(user).toEqual({ id: "u1", email: "a@b.test", name: "a@b.test" });
    expect(json(0)).toEqual({ email: "a@b.test", password: "pw" });
    await ServiceApi.login("a@b.test", "pw", "Ada");
    expect(server.requests.map((r) => r.url)).toEqual([
      "/api/auth/sign-in/email",
      "/api/auth/get-session",
      "/api/auth/sign-up/email",
      "/api/auth/get-session",
    ]);
    expect(json(2)).toEqual({ email: "a@b.test", password: "pw", name: "Ada" });
  });

  it("fails a sign-in that leaves no session with ApiError 401", async () => {
    server.handle((r) => (r.url === "/api/auth/get-session" ? { body: { user: null } } : { body: { user: { id: "u1" } } }));
    await expect(ServiceApi.login("a@b.test", "pw")).rejects.toEqual(new ApiError(401, "Sign-in failed. Please try again."));
  });

  it("reads a signed-out desktop session (200 without data) as no user", async () => {
    installHost(() => ({ status: 200, data: null }));
    await expect(ServiceApi.session()).resolves.toBeNull();
  });

  it("passes the service's refusal of a sign-in through", async () => {
    server.handle(() => ({ status: 401, body: { message: "Invalid email or password" } }));
    await expect(ServiceApi.login("a@b.test", "bad")).rejects.toMatchObject({ status: 401, message: "Invalid email or password" });
  });
});

describe("message pages", () => {
  it("orders a conversation oldest first with mine, sender, typing and cursor", async () => {
    server.handle(() => ({
      body: {
        data: [
          { id: "m2", content: "second", sender_id: "other", sender: { name: "Bea" }, created_at: "2026-01-02T00:00:00Z" },
          { id: "m1", content: "first", sender_id: "me", sender: { name: "Me" }, created_at: "2026-01-01T00:00:00Z" },
        ],
        typing: [{ name: "Bea" }],
        next_cursor: "c2",
      },
    }));
    const page = await ServiceApi.messages({ id: "c/1", bot: false, shared: false }, "me", "c 1");
    expect(server.requests[0]?.url).toBe("/api/conversations/c%2F1/messages?cursor=c+1");
    expect(page.messages.map((m) => [m.id, m.mine, m.sender])).toEqual([
      ["m1", true, "Me"],
      ["m2", false, "Bea"],
    ]);
    expect(page.messages[0]?.createdAt).toBe("2026-01-01T00:00:00Z");
    expect(page).toMatchObject({ typing: ["Bea"], nextCursor: "c2" });
  });

  const queued = "Queued for your local subscription bridge (claude) to reply using your logged-in CLI subscription.";
  it.each([
    {
      name: "a final queue notice becomes the waiting line, an earlier one is dropped",
      rows: [{ role: "assistant", content: queued }, { role: "user", content: "hi" }, { role: "assistant", content: queued }],
      shown: ["hi", "Waiting for your computer…"],
    },
    {
      name: "a queue notice with actions stays as sent",
      rows: [{ role: "assistant", content: queued, actions: [{ id: "a", status: "proposed", summary: "s" }] }, { role: "user", content: "ok" }],
      shown: [queued, "ok"],
    },
    {
      name: "a bridge error becomes the connection hint; my own text is never touched",
      rows: [{ role: "user", content: "Local CLI bridge error (mine)" }, { role: "assistant", content: "Local CLI bridge error (exit 1): boom" }],
      shown: ["Local CLI bridge error (mine)", "Couldn’t get a reply. Check the connection on your computer."],
    },
  ])("bot history: $name", async ({ rows, shown }) => {
    // The service lists newest first.
    server.handle(() => ({ body: { data: [...rows].reverse().map((r, i) => ({ id: `m${i}`, ...r })) } }));
    const page = await ServiceApi.messages({ id: "b1", bot: true, shared: false }, "me");
    expect(server.requests[0]?.url).toBe("/api/agents/b1/messages");
    expect(page.typing).toEqual([]);
    expect(page.nextCursor).toBeNull();
    expect(page.messages.map((m) => m.content)).toEqual(shown);
  });
});

describe("checks on created things", () => {
  const chat = (participants: string[], extra: Record<string, unknown> = {}) => ({
    id: "c1",
    type: "dm",
    team_id: "direct_ab",
    participants: participants.map((user_id) => ({ user_id })),
    ...extra,
  });
  it.each([
    { answer: chat(["me", "you"]), target: "you", ok: true },
    { answer: chat(["me", "you"]), target: { code: "x" }, ok: true },
    { answer: chat(["me", "me"]), target: { code: "x" }, ok: false },
    { answer: chat(["me", "you", "them"]), target: "you", ok: false },
    { answer: chat(["me", "you"], { type: "group" }), target: "you", ok: false },
    { answer: chat(["me", "you"], { team_id: "team_1" }), target: "you", ok: false },
    { answer: chat(["me", "you"], { id: undefined }), target: "you", ok: false },
    { answer: chat(["you", "them"]), target: "you", ok: false },
    { answer: chat(["me", "them"]), target: "you", ok: false },
    { answer: chat(["me", "you"]), target: "me", ok: false },
  ])("private chat $answer.participants for $target: $ok", ({ answer, target, ok }) => {
    expect(isPrivateChat(answer, target, "me")).toBe(ok);
  });

  it("refuses a direct chat with myself even when the service answers a valid one", async () => {
    server.handle(() => ({ body: { data: chat(["me", "you"]) } }));
    await expect(ServiceApi.startDirect("me", "me")).rejects.toEqual(new ApiError(502, "Couldn’t verify this private chat. Refresh Messages."));
    await ServiceApi.startDirect({ code: "  AbC12 " }, "me");
    expect(json(1)).toEqual({ code: "abc12" });
  });

  it("checks that a new bot belongs to the requested team", async () => {
    server.handle((r) => ({ body: { data: { id: "b1", team_id: r.body.toString().includes('"t1"') ? "t1" : "t9" } } }));
    await expect(ServiceApi.createBot("t1", "  Helper ")).resolves.toEqual({ id: "b1", team_id: "t1" });
    expect(json(0)).toEqual({
      team_id: "t1",
      name: "Helper",
      role: "Personal Assistant",
      goal: "Personal AI assistant",
      model: "gpt-5",
      autonomy_level: "approval_required",
      tools: [],
    });
    await expect(ServiceApi.createBot("t2", "x")).rejects.toEqual(new ApiError(502, "Could not verify the new bot. Refresh your inbox."));
  });
});

describe("sending and activity", () => {
  it("sends to people with the request id, to a shared bot through the filter, to my own bot as a turn", async () => {
    server.handle((r) => {
      if (r.url === "/api/conversations/c1/messages") return { body: { data: { id: "m1", content: "hi", sender_id: "me" } } };
      if (r.url === "/api/agents/shared1/messages")
        return { body: { data: { message: { id: "m2", role: "user", content: "hi" }, reply: { id: "m3", role: "assistant", content: "Local CLI bridge error (x)" } } } };
      return { body: { data: { turn_id: "t" } } };
    });
    const people = await ServiceApi.send({ id: "c1", bot: false, shared: false }, "hi", "r1");
    expect(people.map((m) => [m.id, m.mine])).toEqual([["m1", true]]);
    const shared = await ServiceApi.send({ id: "shared1", bot: true, shared: true }, "hi", "r2");
    expect(shared.map((m) => m.content)).toEqual(["hi", "Couldn’t get a reply. Check the connection on your computer."]);
    await expect(ServiceApi.send({ id: "own1", bot: true, shared: false }, "hi", "r3")).resolves.toEqual([]);
    expect(server.requests.map((r) => [r.url, r.headers["idempotency-key"]])).toEqual([
      ["/api/conversations/c1/messages", "r1"],
      ["/api/agents/shared1/messages", undefined],
      ["/api/agents/own1/turns", undefined],
    ]);
  });

  it("labels each turn by its first running step", async () => {
    const step = (kind: string, status: string) => ({ kind, status });
    server.handle(() => ({
      body: {
        data: {
          turns: [
            { turn_id: "1", agent_id: "a", text: "so far", steps: [step("read", "done"), step("command", "running"), step("edit", "running")] },
            { turn_id: "2", agent_id: "a", text: "", steps: [step("search", "done")] },
            { turn_id: "3", agent_id: "a", text: "", steps: [step("dancing", "running")] },
            { turn_id: "4", agent_id: "a", text: "", steps: [step("queued", "running")] },
          ],
        },
      },
    }));
    const turns = await ServiceApi.activity("a b");
    expect(server.requests[0]?.url).toBe("/api/agents/a%20b/activity");
    expect(turns.map((t) => t.label)).toEqual(["Running a command", "Thinking", undefined, "Queued"]);
    expect(turns[0]).toEqual({ id: "1", agentId: "a", text: "so far", label: "Running a command" });
  });

  it("builds hide, read, typing, cancel and project paths", async () => {
    server.handle(() => ({ status: 204 }));
    await ServiceApi.hideMessage({ id: "b1", bot: true, shared: false }, "m/1");
    await ServiceApi.hideMessage({ id: "c1", bot: false, shared: false }, "m1");
    await ServiceApi.markRead("c1", "m1");
    await ServiceApi.typing("c1", false);
    await ServiceApi.cancel("b1", "t1");
    server.handle(() => ({ body: { data: {} } }));
    await ServiceApi.project("t 1", "r&1", "th");
    expect(server.requests.map((r) => `${r.method} ${r.url}`)).toEqual([
      "DELETE /api/agents/b1/messages/m%2F1?scope=me",
      "DELETE /api/conversations/c1/messages/m1?scope=me",
      "POST /api/conversations/c1/read",
      "POST /api/conversations/c1/typing",
      "POST /api/agents/b1/turns/t1/cancel",
      "GET /api/teams/t%201/projects?room=r%261&thread=th",
    ]);
    expect(json(3)).toEqual({ active: false });
  });
});
