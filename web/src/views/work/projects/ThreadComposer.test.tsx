// The message recipient follows a lead switch only while it still shows the old lead untouched.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { WorkSpace } from "../workSpace";
import type { ProjectDetail } from "./projectRules";
import { ThreadComposer } from "./ThreadComposer";

afterEach(cleanup);

const space: WorkSpace = {
  teamId: "t",
  teamName: "Team",
  userId: "u",
  personal: false,
  inbox: {},
  focusId: null,
  members: [],
  leader: false,
  bots: [
    { id: "a", team_id: "t", name: "Ada", owner_user_id: "u" },
    { id: "b", team_id: "t", name: "Bea", owner_user_id: "u" },
  ],
};

const detail = (lead: string, canLead: boolean): ProjectDetail => ({
  project: { id: "p", brief: "", lead, leadName: lead, leadVersion: 1, presence: "", canManage: false, canLead, shared: true, owner: "o" },
  threads: [],
  people: ["u"],
  posts: [],
});
const thread = { id: "th", title: "T", done: false, working: false, preview: null };

function show(lead: string, canLead: boolean) {
  const cache = new QueryClient({ defaultOptions: { queries: { retry: false, enabled: false } } });
  const view = render(
    <QueryClientProvider client={cache}>
      <ThreadComposer space={space} detail={detail(lead, canLead)} thread={thread} />
    </QueryClientProvider>,
  );
  const rerender = (next: string, nextCanLead: boolean) =>
    view.rerender(
      <QueryClientProvider client={cache}>
        <ThreadComposer space={space} detail={detail(next, nextCanLead)} thread={thread} />
      </QueryClientProvider>,
    );
  return { rerender, recipient: () => (screen.getByLabelText("Message recipient") as HTMLSelectElement).value };
}

describe("the message recipient", () => {
  it.each([
    ["follows to the new lead for its owner", true, "b"],
    ["falls back to no bot for someone else", false, ""],
  ])("%s", (_name, canLead, expected) => {
    const v = show("a", true);
    expect(v.recipient()).toBe("a");
    v.rerender("b", canLead);
    expect(v.recipient()).toBe(expected);
  });

  it("stays put once something was typed", () => {
    const v = show("a", true);
    fireEvent.change(screen.getByLabelText("Message this thread"), { target: { value: "hello" } });
    v.rerender("b", true);
    expect(v.recipient()).toBe("a");
  });

  it("starts without a bot when the lead is not the user's", () => {
    expect(show("someone-else", false).recipient()).toBe("");
  });
});
