import { QueryClientProvider } from "@tanstack/react-query";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { createUserCache } from "../api";
import { useLocalServer } from "../../test/localServer";
import { MessageWidgets, type MessageWidgetsProps } from "./MessageWidgets";

const server = useLocalServer();

const scope = JSON.stringify(["u1", "t1", false, "room1"]);

function show(props: Partial<MessageWidgetsProps> & { widgets: unknown[] }) {
  const cache = createUserCache();
  const view = render(
    <QueryClientProvider client={cache}>
      <MessageWidgets room="room1" messageId="m1" scope={scope} {...props} />
    </QueryClientProvider>,
  );
  return { ...view, cache };
}

const progress = { type: "progress", id: "w1", title: "Deploy", status: "in_progress", subtitle: "stage 2", progress: 90, steps: [{ status: "done", label: "Build" }, { status: "failed", label: "Test" }] };
const checklist = { type: "checklist", id: "w2", title: "Launch", items: [{ id: "i1", label: "Docs", checked: true }, { id: "i2", label: "Tests", checked: false }] };

describe("interactive widgets", () => {
  it("sends +25% clamped to 100 as done, then refetches the thread", async () => {
    server.handle(() => ({ body: { data: {} } }));
    const { cache } = show({ widgets: [progress] });
    expect(screen.getByText("in progress")).toBeTruthy();
    expect(screen.getByText("90%")).toBeTruthy();
    const invalidate = vi.spyOn(cache, "invalidateQueries");
    fireEvent.click(screen.getByRole("button", { name: "+25%" }));
    await waitFor(() => expect(invalidate).toHaveBeenCalledWith({ queryKey: ["thread", scope] }));
    expect(server.requests[0]).toMatchObject({ method: "PATCH", url: "/api/conversations/room1/messages/m1/widgets/w1" });
    expect(JSON.parse(server.requests[0]!.body.toString())).toEqual({ progress: 100, status: "done" });
  });

  it("toggles a checklist item, disables every control while pending, and reports a failure", async () => {
    let answer: (() => void) | undefined;
    const held = new Promise<void>((resolve) => (answer = resolve));
    server.handle(async () => {
      await held;
      return { status: 409, body: { error: "Stale" } };
    });
    show({ widgets: [checklist, progress] });
    expect(screen.getByText("1/2")).toBeTruthy();
    fireEvent.click(screen.getByRole("checkbox", { name: "Tests" }));
    // While the update runs every control of the message is disabled.
    await waitFor(() => expect((screen.getByRole("checkbox", { name: "Docs" }) as HTMLInputElement).disabled).toBe(true));
    expect((screen.getByRole("button", { name: "Done" }) as HTMLButtonElement).disabled).toBe(true);
    answer?.();
    await screen.findByText("Couldn’t confirm the update. Check the latest message before trying again.");
    expect(JSON.parse(server.requests[0]!.body.toString())).toEqual({ toggle_item_id: "i2" });
    expect((screen.getByRole("checkbox", { name: "Docs" }) as HTMLInputElement).disabled).toBe(false);
  });

  it.each([
    { name: "a bot conversation (no room)", room: undefined, messageId: "m1" },
    { name: "an unsafe message id", room: "room1", messageId: "m/1" },
  ])("is display-only in $name", ({ room, messageId }) => {
    show({ widgets: [checklist, progress], room, messageId });
    expect((screen.getByRole("checkbox", { name: "Tests" }) as HTMLInputElement).disabled).toBe(true);
    expect(screen.queryByRole("button", { name: "+25%" })).toBeNull();
  });
});

describe("display widgets", () => {
  it("shows activity, unknown types and context cards by their rules", () => {
    const onNavigate = vi.fn();
    show({
      onNavigate,
      widgets: [
        { type: "activity", label: "Indexing", state: "running", detail: "42 files" },
        { type: "mystery" },
        { type: "context_card", kind: "task", ref_id: "t_1", title: "Fix login", summary: "The form loses focus", status: "in_review" },
        { type: "context_card", kind: "conversation", ref_id: "c1", summary: "Only a summary" },
        { type: "context_card", kind: "file", ref_id: "f1", title: "A file" },
        { type: "context_card", kind: "post", ref_id: "x".repeat(129), title: "Long id" },
      ],
    });
    expect(screen.getByText("42 files")).toBeTruthy();
    expect(screen.getByText("Preview unavailable")).toBeTruthy();
    const task = screen.getByRole("button", { name: /Fix login/ });
    expect(task.textContent).toContain("task · in review");
    expect(task.textContent).toContain("The form loses focus");
    expect(task.textContent).toContain("Open task");
    fireEvent.click(task);
    expect(onNavigate).toHaveBeenCalledWith("task", "t_1");
    fireEvent.click(screen.getByRole("button", { name: /Only a summary/ }));
    expect(onNavigate).toHaveBeenLastCalledWith("message", "c1");
    expect(screen.queryByRole("button", { name: /A file/ })).toBeNull();
    expect(screen.queryByRole("button", { name: /Long id/ })).toBeNull();
    expect(screen.getByText("Long id")).toBeTruthy();
  });
});
