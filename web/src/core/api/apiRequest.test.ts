import { describe, expect, it } from "vitest";
import { installHost, movePageTo, startLocalServer, useLocalServer } from "../../test/localServer";
import { ApiError } from "./ApiError";
import { apiRequest } from "./apiRequest";

const server = useLocalServer();

async function failure(promise: Promise<unknown>): Promise<unknown> {
  return promise.then(
    () => {
      throw new Error("expected a failure");
    },
    (error: unknown) => error,
  );
}

describe("apiRequest in a browser", () => {
  it("sends a GET without body or content type, and a POST for an empty-object body", async () => {
    server.handle(() => ({ body: { data: 1 } }));
    await apiRequest("/api/inbox");
    await apiRequest("/api/auth/sign-out", {});
    const [get, post] = server.requests;
    expect(get).toMatchObject({ method: "GET", url: "/api/inbox" });
    expect(get?.headers["content-type"]).toBeUndefined();
    expect(get?.headers["idempotency-key"]).toBeUndefined();
    expect(post).toMatchObject({ method: "POST", url: "/api/auth/sign-out" });
    expect(post?.headers["content-type"]).toBe("application/json");
    expect(post?.body.toString()).toBe("{}");
  });

  it("sends the request id as Idempotency-Key and honours an explicit method", async () => {
    server.handle(() => ({ body: { data: {} } }));
    await apiRequest("/api/conversations/c1/messages", { content: "hi" }, "req-1");
    await apiRequest("/api/tasks/t1", { title: "x" }, undefined, "PATCH");
    expect(server.requests[0]?.headers["idempotency-key"]).toBe("req-1");
    expect(server.requests[1]?.method).toBe("PATCH");
    expect(server.requests[1]?.headers["idempotency-key"]).toBeUndefined();
  });

  it("sends a blob as its raw bytes with its own type or octet-stream", async () => {
    server.handle(() => ({ body: { data: { url: "/u" } } }));
    await apiRequest("/api/uploads", new Blob([new Uint8Array([0, 255, 7])], { type: "image/png" }));
    await apiRequest("/api/workspace?team=t&path=a", new Blob(["text"]));
    expect(server.requests[0]?.headers["content-type"]).toBe("image/png");
    expect([...server.requests[0]!.body]).toEqual([0, 255, 7]);
    expect(server.requests[1]?.headers["content-type"]).toBe("application/octet-stream");
    expect(server.requests[1]?.body.toString()).toBe("text");
  });

  it.each([
    { status: 403, body: { error: "Not yours." }, message: "Not yours." },
    { status: 400, body: { message: "Bad input." }, message: "Bad input." },
    { status: 409, body: { error: { code: 1 }, message: "Ignored" }, message: "Could not complete this request." },
    { status: 500, body: "<html>oops</html>", message: "Could not complete this request." },
    { status: 502, body: "", message: "Could not complete this request." },
    { status: 200, body: "", message: "Unexpected response from Kestrelvane." },
    { status: 201, body: "not json", message: "Unexpected response from Kestrelvane." },
    { status: 200, body: "null", message: "Unexpected response from Kestrelvane." },
  ])("answers $status $body as ApiError “$message”", async ({ status, body, message }) => {
    server.handle(() => ({ status, body }));
    const error = await failure(apiRequest("/api/inbox"));
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ status, message });
  });

  it("treats 204 as success without data", async () => {
    server.handle(() => ({ status: 204 }));
    await expect(apiRequest("/api/conversations/c/read", { message_id: "m" })).resolves.toBeUndefined();
  });

  it("refuses to follow a redirect and reports it as a plain error", async () => {
    server.handle((r) => (r.url === "/api/inbox" ? { status: 302, headers: { location: "/api/teams" }, body: { data: [] } } : { body: { data: "followed" } }));
    const error = await failure(apiRequest("/api/inbox"));
    expect(error).toBeInstanceOf(Error);
    expect(error).not.toBeInstanceOf(ApiError);
    expect(server.requests.map((r) => r.url)).toEqual(["/api/inbox"]);
  });

  it("returns a workspace file as bytes, and its error answer as ApiError", async () => {
    server.handle((r) =>
      r.url.includes("missing") ? { status: 404, body: { error: "No such file." } } : { body: Buffer.from([1, 2, 3]) },
    );
    const blob = await apiRequest<Blob>("/api/workspace?team=t&file=a.bin");
    expect(blob).toBeInstanceOf(Blob);
    expect([...new Uint8Array(await blob.arrayBuffer())]).toEqual([1, 2, 3]);
    await expect(apiRequest("/api/workspace?team=t&file=missing")).rejects.toMatchObject({ status: 404, message: "No such file." });
  });

  it("passes a network failure through as a plain error", async () => {
    const gone = await startLocalServer();
    await gone.close();
    movePageTo(gone.origin);
    try {
      const error = await failure(apiRequest("/api/inbox"));
      expect(error).not.toBeInstanceOf(ApiError);
    } finally {
      movePageTo(server.origin);
    }
  });
});

describe("apiRequest in the desktop host", () => {
  it("hands method, path, body and request id to api_request and never fetches", async () => {
    const calls = installHost(() => ({ status: 200, data: { data: [] } }));
    await apiRequest("/api/inbox");
    await apiRequest("/api/conversations/c1/messages", { content: "hi" }, "req-7");
    await apiRequest("/api/uploads", new Blob(["hello"], { type: "image/gif" }));
    await apiRequest("/api/workspace?team=t&path=x", new Blob(["\u00ff"]));
    expect(calls).toEqual([
      { command: "api_request", args: { method: "GET", path: "/api/inbox", body: null } },
      { command: "api_request", args: { method: "POST", path: "/api/conversations/c1/messages", body: { content: "hi" }, requestId: "req-7" } },
      { command: "api_request", args: { method: "POST", path: "/api/uploads", body: { bytes: "aGVsbG8=", mime: "image/gif" } } },
      { command: "api_request", args: { method: "POST", path: "/api/workspace?team=t&path=x", body: { bytes: "w78=", mime: "application/octet-stream" } } },
    ]);
    expect(server.requests).toHaveLength(0);
  });

  it("decodes a workspace file read from base64 and keeps its error answer an ApiError", async () => {
    installHost((_c, args) =>
      String(args.path).includes("missing") ? { status: 404, data: { error: "Gone." } } : { status: 200, data: "AAEC/w==" },
    );
    const blob = await apiRequest<Blob>("/api/workspace?team=t&file=f");
    expect([...new Uint8Array(await blob.arrayBuffer())]).toEqual([0, 1, 2, 255]);
    await expect(apiRequest("/api/workspace?team=t&file=missing")).rejects.toMatchObject({ status: 404, message: "Gone." });
  });

  it("maps statuses like the browser and passes host refusals through as plain errors", async () => {
    installHost((_c, args) => {
      if (args.path === "/api/refused") throw "Unsupported desktop request.";
      if (args.path === "/api/none") return { status: 204, data: null };
      return { status: 401, data: { message: "Sign in first." } };
    });
    await expect(apiRequest("/api/none", {})).resolves.toBeUndefined();
    await expect(apiRequest("/api/inbox")).rejects.toMatchObject({ status: 401, message: "Sign in first." });
    const refused = await failure(apiRequest("/api/refused"));
    expect(refused).not.toBeInstanceOf(ApiError);
    expect(refused).toMatchObject({ message: "Unsupported desktop request." });
  });
});
