import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { useLocalServer } from "../../test/localServer";
import { renderThread, useViewportBox } from "./threadTestSetup";

const server = useLocalServer();
useViewportBox();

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
