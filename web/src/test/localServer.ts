// A real HTTP server on loopback for request-layer tests: records what arrives and answers with
// whatever the test's handler says.
import { createServer, type IncomingHttpHeaders, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { cleanup } from "@testing-library/react";
import { afterAll, afterEach, beforeAll } from "vitest";

export interface Recorded {
  method: string;
  url: string;
  headers: IncomingHttpHeaders;
  body: Buffer;
}

export interface Reply {
  status?: number;
  headers?: Record<string, string>;
  body?: string | Buffer | object;
}

export type Handler = (request: Recorded) => Reply | Promise<Reply>;

export interface LocalServer {
  origin: string;
  requests: Recorded[];
  handle(handler: Handler): void;
  close(): Promise<void>;
}

export async function startLocalServer(): Promise<LocalServer> {
  const requests: Recorded[] = [];
  let handler: Handler = () => ({ status: 404, body: { error: "No handler" } });
  const server: Server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (chunk: Buffer) => chunks.push(chunk));
    req.on("end", async () => {
      const recorded = { method: req.method ?? "", url: req.url ?? "", headers: req.headers, body: Buffer.concat(chunks) };
      requests.push(recorded);
      const reply = await handler(recorded);
      const body =
        reply.body === undefined ? "" : typeof reply.body === "string" || Buffer.isBuffer(reply.body) ? reply.body : JSON.stringify(reply.body);
      const headers = { ...(typeof reply.body === "object" && !Buffer.isBuffer(reply.body) ? { "content-type": "application/json" } : {}), ...reply.headers };
      res.writeHead(reply.status ?? 200, headers);
      res.end(body);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    handle(next) {
      handler = next;
    },
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

interface JsdomHandle {
  reconfigure(options: { url: string }): void;
}

/** Puts the test page on the given origin so relative request paths go to that server. */
export function movePageTo(origin: string): void {
  const dom = (globalThis as unknown as { jsdom?: JsdomHandle }).jsdom;
  if (!dom) throw new Error("jsdom environment expected");
  dom.reconfigure({ url: `${origin}/` });
}

/** A stand-in for the desktop host's command function that records each call. */
export function installHost(answer: (command: string, args: Record<string, unknown>) => unknown): Array<{ command: string; args: Record<string, unknown> }> {
  const calls: Array<{ command: string; args: Record<string, unknown> }> = [];
  const g = globalThis as Record<string, unknown>;
  g.__KESTRELVANE_DESKTOP__ = true;
  g.__kestrelvaneInvoke = async (command: string, args: Record<string, unknown>) => {
    calls.push({ command, args: structuredClone(args) });
    return answer(command, args);
  };
  return calls;
}

export function removeHost(): void {
  const g = globalThis as Record<string, unknown>;
  delete g.__KESTRELVANE_DESKTOP__;
  delete g.__kestrelvaneInvoke;
}

/**
 * The usual setup for a test file that talks to a local server: starts it before the file's tests
 * with the page moved onto its origin, and after each test unmounts rendered components, forgets
 * the recorded requests and removes any desktop-host stand-in. The returned server is usable once
 * the tests run.
 */
export function useLocalServer(): LocalServer {
  let server: LocalServer | undefined;
  const current = (): LocalServer => {
    if (!server) throw new Error("the local server starts before the tests run");
    return server;
  };
  beforeAll(async () => {
    server = await startLocalServer();
    movePageTo(server.origin);
  });
  afterAll(() => server?.close());
  afterEach(() => {
    cleanup();
    if (server) server.requests.length = 0;
    removeHost();
  });
  return {
    get origin() {
      return current().origin;
    },
    get requests() {
      return current().requests;
    },
    handle: (handler) => current().handle(handler),
    close: () => current().close(),
  };
}
