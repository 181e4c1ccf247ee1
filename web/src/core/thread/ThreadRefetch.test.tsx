import { screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { useLocalServer } from "../../test/localServer";
import { renderThread, useViewportBox } from "./threadTestSetup";

// Each drawn message body is counted by its text: a row that is drawn again shows up here.
const drawn = new Map<string, number>();
vi.mock("../render", async (original) => {
  const actual = await original<typeof import("../render")>();
  return {
    ...actual,
    MessageMarkdown: ({ content }: { content: string }) => {
      drawn.set(content, (drawn.get(content) ?? 0) + 1);
      return <p>{content}</p>;
    },
  };
});

const server = useLocalServer();
useViewportBox();

describe("thread refetch", () => {
  it("draws again only the rows whose message changed", async () => {
    const at = new Date(Date.now() - 60_000).toISOString();
    const stored = ["first words", "second words", "third words"].map((content, i) => ({
      id: `m${i + 1}`, sender_id: "u_ann", sender: { name: "Ann" }, content, created_at: at,
    }));
    server.handle((req) => {
      if (req.method === "GET" && req.url.startsWith("/api/conversations/c1/messages")) {
        return { body: { data: [...stored].reverse(), typing: [], next_cursor: null } };
      }
      return { status: 204 };
    });
    const client = renderThread();
    await screen.findByText("third words");
    await waitFor(() => expect(client.isFetching()).toBe(0));
    const pageGets = () => server.requests.filter((r) => r.method === "GET" && r.url.includes("/messages")).length;
    const settle = async (gets: number) => {
      await client.refetchQueries({ type: "active" });
      await waitFor(() => expect(pageGets()).toBeGreaterThanOrEqual(gets));
      await waitFor(() => expect(client.isFetching()).toBe(0));
    };
    const before = new Map(drawn);

    // The same answer again: no row is drawn.
    await settle(pageGets() + 1);
    expect(drawn).toEqual(before);

    // One message edited: that row alone is drawn again.
    stored[1]!.content = "second words, edited";
    await settle(pageGets() + 1);
    await screen.findByText("second words, edited");
    expect(drawn.get("first words")).toBe(before.get("first words"));
    expect(drawn.get("third words")).toBe(before.get("third words"));
    expect(drawn.get("second words, edited")).toBeGreaterThan(0);
  });
});
