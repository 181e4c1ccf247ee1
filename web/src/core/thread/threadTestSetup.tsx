// What the thread tests share: a jsdom box for the virtual list, Ann's direct conversation and
// the thread rendered in a fresh query client.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { render } from "@testing-library/react";
import { beforeAll } from "vitest";
import type { ShellControls } from "../shell/slots";
import { ConversationThread } from "./ConversationThread";

/**
 * jsdom lays nothing out: give elements a viewport-sized box so the virtual list shows rows. The
 * scroll area is 800 px tall by every measure and other elements 60 px, so the rows in view do not
 * depend on which measure the list reads.
 */
export function useViewportBox() {
  const size = (px: number) => ({ configurable: true, get: () => px });
  beforeAll(() => {
    Object.defineProperty(HTMLElement.prototype, "clientHeight", size(800));
    Object.defineProperty(HTMLElement.prototype, "clientWidth", size(800));
    Object.defineProperty(HTMLElement.prototype, "offsetWidth", size(800));
    Object.defineProperty(HTMLElement.prototype, "offsetHeight", {
      configurable: true,
      get(this: HTMLElement) {
        return this.classList.contains("thread-scroll") ? 800 : 60;
      },
    });
    // Rows measured before their first paint read this box too, not jsdom's empty one.
    HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
      const { offsetWidth: width, offsetHeight: height } = this;
      return { x: 0, y: 0, top: 0, left: 0, right: width, bottom: height, width, height, toJSON: () => ({}) };
    };
  });
}

export const annEntry = {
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

/** Renders Ann's thread and returns its query client. */
export function renderThread(): QueryClient {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <ConversationThread {...controls()} entry={annEntry} team={undefined} onSent={() => undefined} onNavigate={() => undefined} onBack={() => undefined} />
    </QueryClientProvider>,
  );
  return client;
}
