import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeAll, describe, expect, it } from "vitest";
import { useLocalServer } from "../../test/localServer";
import type { ShellControls } from "../shell/slots";
import { ConversationThread } from "./ConversationThread";

const server = useLocalServer();
// jsdom lays nothing out; give elements a viewport-sized box so the virtual list shows rows.
const size = (px: number) => ({ configurable: true, get: () => px });
beforeAll(() => {
  Object.defineProperty(HTMLElement.prototype, "clientHeight", size(800));
  Object.defineProperty(HTMLElement.prototype, "clientWidth", size(800));
  Object.defineProperty(HTMLElement.prototype, "offsetHeight", size(60));
});

const entry = {
  id: "c1", teamId: "direct_1", bot: false, shared: false, channel: false, peer: "u_ann", direct: true,
  historyOnly: false, personal: false, scope: "Private", name: "Ann", status: "Private chat",
  preview: "", searchContent: "", unread: 0,
};

function controls(): ShellControls {
  const noop = () => undefined;
  return {
    userId: "u_me", user: { id: "u_me", email: "me@example.test", name: "Me" }, inbox: { conversations: [], contacts: [] },
    stale: false, refetchInbox: noop, workspaces: [], workspace: { id: "p", name: "Personal", personal: true },
    openDialog: noop, select: noop, openSection: noop, setWorkspace: noop, setStartError: noop, startError: "", dialogOpen: false,
    openPersona: noop, manageTeam: noop, search: "", setSearch: noop, filter: "All", setFilter: noop,
  };
}

/** A conversation service: stored messages, and sends that fail until `accept` is set. */
function conversationService() {
  const stored: Array<{ id: string; sender_id: string; sender: { name: string }; content: string; created_at: string }> = [
    { id: "m1", sender_id: "u_ann", sender: { name: "Ann" }, content: "Hello there", created_at: new Date().toISOString() },
  ];
  const byKey = new Map<string, string>();
  const state = { accept: false };
  server.handle((req) => {
    if (req.method === "GET" && req.url.startsWith("/api/conversations/c1/messages")) {
      return { body: { data: [...stored].reverse(), typing: [], next_cursor: null } };
    }
    if (req.method === "POST" && req.url === "/api/conversations/c1/messages") {
      if (!state.accept) return { status: 503, body: { error: "Try later" } };
      const key = String(req.headers["idempotency-key"]);
      let id = byKey.get(key);
      if (!id) {
        id = `m${stored.length + 1}`;
        byKey.set(key, id);
        const { content } = JSON.parse(req.body.toString()) as { content: string };
        stored.push({ id, sender_id: "u_me", sender: { name: "Me" }, content, created_at: new Date().toISOString() });
      }
      return { status: 201, body: { data: stored.find((m) => m.id === id) } };
    }
    return { status: 204 };
  });
  return { stored, state };
}

function renderThread() {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <ConversationThread {...controls()} entry={entry} team={undefined} onSent={() => undefined} onNavigate={() => undefined} onBack={() => undefined} />
    </QueryClientProvider>,
  );
}

describe("conversation thread", () => {
  it("shows a failed send, retries it with the same idempotency key and stores one message", async () => {
    const service = conversationService();
    renderThread();
    await screen.findByText("Hello there");
    const box = screen.getByLabelText("Message Ann");
    fireEvent.change(box, { target: { value: "  See you at noon  " } });
    fireEvent.keyDown(box, { key: "Enter" });
    await screen.findByText("Send unconfirmed.", { exact: false });
    fireEvent.change(box, { target: { value: "next one" } });
    const sendButton = () => screen.getByRole("button", { name: "Send" }) as HTMLButtonElement;
    expect(sendButton().disabled).toBe(true);

    service.state.accept = true;
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    });
    await waitFor(() => expect(screen.queryByText("Send unconfirmed.", { exact: false })).toBeNull());
    // The retry leaves the failed state before its request reaches the server: wait for the request.
    const messagePosts = () => server.requests.filter((r) => r.method === "POST" && r.url.endsWith("/messages"));
    await waitFor(() => expect(messagePosts()).toHaveLength(2));
    const sends = messagePosts();
    expect(sends[0]!.headers["idempotency-key"]).toMatch(/^\d+-\d+-\d+-\d+$/);
    expect(sends[1]!.headers["idempotency-key"]).toBe(sends[0]!.headers["idempotency-key"]);
    expect(JSON.parse(sends[1]!.body.toString())).toEqual({ content: "See you at noon" });
    expect(service.stored.filter((m) => m.content === "See you at noon")).toHaveLength(1);
    await screen.findByText("See you at noon");
    await waitFor(() => expect(sendButton().disabled).toBe(false));
  });

  it("drops a failed message on Dismiss and enables the composer again", async () => {
    conversationService();
    renderThread();
    await screen.findByText("Hello there");
    const box = screen.getByLabelText("Message Ann");
    fireEvent.change(box, { target: { value: "lost words" } });
    fireEvent.click(screen.getByRole("button", { name: "Send" }));
    await screen.findByText("Send unconfirmed.", { exact: false });
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    await waitFor(() => expect(screen.queryByText("lost words")).toBeNull());
    fireEvent.change(box, { target: { value: "another try" } });
    expect((screen.getByRole("button", { name: "Send" }) as HTMLButtonElement).disabled).toBe(false);
  });
});
