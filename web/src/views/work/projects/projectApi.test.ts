import { describe, expect, it } from "vitest";
import { useLocalServer } from "../../../test/localServer";
import { loadPairs, startThreads } from "./projectApi";
import type { ProjectDetail } from "./projectRules";

const server = useLocalServer();

const detail = { project: { id: "p1", leadVersion: 4 } } as ProjectDetail;
const thread = (id: string) => ({ id, title: id, done: false, working: false, preview: null });

describe("startThreads", () => {
  it("sends every start at once and reports the first failure after all settled", async () => {
    server.handle((req) => {
      const body = JSON.parse(req.body.toString()) as { thread: string };
      if (body.thread === "b") return { status: 409, body: { error: "The project lead changed. Reload the project and try again." } };
      if (body.thread === "c") return { status: 400, body: { error: "Second failure." } };
      return { body: { data: { id: "x" } } };
    });
    await expect(startThreads("t 1", detail, [thread("a"), thread("b"), thread("c")])).rejects.toMatchObject({
      status: 409,
      message: "The project lead changed. Reload the project and try again.",
    });
    expect(server.requests.map((r) => [r.method, r.url])).toEqual(Array(3).fill(["POST", "/api/teams/t%201/projects"]));
    expect(server.requests.map((r) => JSON.parse(r.body.toString()))).toEqual(
      ["a", "b", "c"].map((id) => ({ action: "start", room: "p1", thread: id, version: "4" })),
    );
  });
});

describe("loadPairs", () => {
  const pairs = [
    { id: "r1", thread_id: "th1" },
    { id: "r2", thread_id: "th2" },
  ];
  it.each([
    ["summary", undefined, "/api/teams/t/agent-pairs?detail=summary", ["r1", "r2"]],
    ["summary", "th1", "/api/teams/t/agent-pairs?detail=summary&thread_id=th1", ["r1"]],
    ["r2", undefined, "/api/teams/t/agent-pairs?detail=r2", ["r2"]],
    ["r2", "th1", "/api/teams/t/agent-pairs?detail=r2&thread_id=th1", []],
  ])("detail %s, thread %s: asks %s and keeps only what was asked for", async (detailParam, threadId, url, ids) => {
    server.handle(() => ({ body: { data: pairs } }));
    const got = await loadPairs("t", detailParam, threadId);
    expect(server.requests.at(-1)?.url).toBe(url);
    expect(got.map((p) => p.id)).toEqual(ids);
  });
});
