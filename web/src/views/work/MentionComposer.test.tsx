// The mention composer against a local service: the candidates call and its field order, the
// keys, closing after an insertion, and the failure line.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { useLocalServer } from "../../test/localServer";
import { MentionComposer } from "./MentionComposer";
import type { MentionScope } from "./mentionApi";
import { EMPTY_DRAFT, type MentionDraft } from "./mentions";

const server = useLocalServer();

const candidates = [
  { id: "everyone", name: "everyone", username: "everyone" },
  { id: "u-sam", name: "Sam Patel", username: "sam" },
  { id: "b-atlas", name: "Atlas", username: null, bot_scope: "team" },
];

function Harness({ scope = "feed" as MentionScope, seen }: { scope?: MentionScope; seen: { draft: MentionDraft } }) {
  const [draft, setDraft] = useState<MentionDraft>(EMPTY_DRAFT);
  seen.draft = draft;
  return (
    <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
      <MentionComposer teamId="t1" scope={scope} draft={draft} onDraft={setDraft} label="Text" placeholder="" rows={2} atLabel="Mention a person or bot" />
    </QueryClientProvider>
  );
}

describe("MentionComposer", () => {
  it("asks with the fields in the host's order, wraps the highlight and inserts by Enter", async () => {
    server.handle(() => ({ body: { data: candidates } }));
    const seen = { draft: EMPTY_DRAFT };
    render(<Harness seen={seen} />);
    const user = userEvent.setup();
    await user.type(screen.getByLabelText("Text"), "hi @at");
    await screen.findByRole("listbox");
    expect(server.requests.at(-1)?.url).toBe("/api/mentions?team_id=t1&query=at&include_without_username=1&feed=1");
    const lines = (o: HTMLElement) => [o.querySelector(".mention-option-name")?.textContent, o.querySelector(".mention-option-sub")?.textContent];
    expect(screen.getAllByRole("option").map(lines)).toEqual([
      ["everyone", "@everyone"],
      ["Sam Patel", "@sam"],
      ["Atlas", "Team bot"],
    ]);
    await user.keyboard("{ArrowUp}");
    expect(screen.getByRole("option", { selected: true })).toHaveTextContent("Atlas");
    await user.keyboard("{Enter}");
    await waitFor(() => expect(screen.queryByRole("listbox")).toBeNull());
    expect(seen.draft).toEqual({ value: "hi @Atlas ", tags: [{ start: 3, text: "@Atlas", agent_id: "b-atlas" }] });
  });

  it("closes after inserting everyone and on Escape; a failed call offers Retry", async () => {
    server.handle(() => ({ body: { data: candidates } }));
    const seen = { draft: EMPTY_DRAFT };
    render(<Harness seen={seen} />);
    const user = userEvent.setup();
    const field = screen.getByLabelText("Text");
    await user.type(field, "@ev");
    await screen.findByRole("listbox");
    await user.keyboard("{Enter}");
    await waitFor(() => expect(screen.queryByRole("listbox")).toBeNull());
    expect(seen.draft).toEqual({ value: "@everyone ", tags: [] });

    await user.type(field, "@s");
    await screen.findByRole("listbox");
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("listbox")).toBeNull();

    server.handle(() => ({ status: 500, body: { error: "Broken" } }));
    await user.type(field, "x");
    await screen.findByText("Couldn’t load mentions.");
    server.handle(() => ({ body: { data: candidates } }));
    await user.click(screen.getByRole("button", { name: "Retry" }));
    await screen.findByRole("listbox");
  });

  it("never asks in a composer whose scope is none, and has no @ button there", async () => {
    server.handle(() => ({ body: { data: candidates } }));
    render(<Harness scope="none" seen={{ draft: EMPTY_DRAFT }} />);
    await userEvent.setup().type(screen.getByLabelText("Text"), "hello @sam");
    await new Promise((r) => setTimeout(r, 300));
    expect(server.requests).toHaveLength(0);
    expect(screen.queryByRole("button", { name: "Mention a person or bot" })).toBeNull();
  });
});
