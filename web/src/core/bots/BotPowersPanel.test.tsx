import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { useLocalServer } from "../../test/localServer";
import { BotPowersPanel } from "./BotPowersPanel";

const server = useLocalServer();

const docs = { id: "k1", slug: "mcp", name: "Docs", url: "https://docs.example.org/mcp", enabled: true, tools: [{ name: "search", read_only: true }, { name: "write", read_only: false }] };

function service() {
  server.handle((req) => {
    if (req.url === "/api/connectors" && req.method === "GET") return { body: { data: { connectors: [docs] } } };
    if (req.url === "/api/connectors" && req.method === "POST") {
      const body = JSON.parse(req.body.toString());
      return { status: 201, body: { data: { connector: { id: "k2", name: body.name, url: body.url, enabled: true, tools: [] } } } };
    }
    if (req.url === "/api/connectors/k1" && req.method === "PATCH") return { status: 502, body: { error: "The server did not answer." } };
    if (req.url === "/api/harness") return { body: { data: { web_search: "duckduckgo", computer: { online: true, hostname: "studio", agent: true, shell: false } } } };
    if (req.url.endsWith("/schedules")) return { body: { data: { schedules: [] } } };
    if (req.url.endsWith("/memories")) return { body: { data: { memories: [{ id: "m1", content: "Likes tea", updated_at: "2026-12-19T10:00:00Z" }] } } };
    return { status: 404, body: { error: "No route" } };
  });
}

function renderPanel(bots: Array<{ id: string; name: string }>) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <BotPowersPanel bots={bots.map((b) => ({ ...b, teamId: "p", bot: true, shared: false }))} />
    </QueryClientProvider>,
  );
}

describe("bot powers panel", () => {
  it("returns a connector’s switch to its stored state when enabling fails, and shows the error", async () => {
    service();
    renderPanel([{ id: "b1", name: "Kestrel" }]);
    const toggle = (await screen.findByRole("switch", { name: "Let bots use Docs" })) as HTMLInputElement;
    expect(screen.getByText("docs.example.org · 2 tools")).toBeTruthy();
    expect(screen.getByText("Tools (1 can change things)")).toBeTruthy();
    expect(toggle.checked).toBe(true);
    fireEvent.click(toggle);
    await screen.findByText("The server did not answer.");
    expect(toggle.checked).toBe(true);
    expect(toggle.disabled).toBe(false);
    // One bot: its name, not a choice; the status names the provider and the allowed job kinds.
    expect(screen.getByText("Kestrel")).toBeTruthy();
    expect(screen.queryByLabelText("Bot")).toBeNull();
    await screen.findByText("DuckDuckGo");
    expect(screen.getByText("Jobs allowed: agent")).toBeTruthy();
  });

  it("adds a connector without a secret: neither secret nor header is sent", async () => {
    service();
    renderPanel([]);
    expect(screen.getByText("Create a bot of your own to see it here.")).toBeTruthy();
    fireEvent.click(await screen.findByText("Add connector", { selector: "summary" }));
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: " Tools " } });
    fireEvent.change(screen.getByLabelText("Server address"), { target: { value: "https://tools.example.org/sse" } });
    fireEvent.click(screen.getByRole("button", { name: "Add connector" }));
    await waitFor(() => expect(server.requests.some((r) => r.method === "POST")).toBe(true));
    const post = server.requests.find((r) => r.method === "POST")!;
    expect(JSON.parse(post.body.toString())).toEqual({ name: "Tools", url: "https://tools.example.org/sse" });
    await screen.findByRole("switch", { name: "Let bots use Tools" });
  });

  it("refuses a token of the wrong form without sending anything", async () => {
    service();
    renderPanel([]);
    fireEvent.click(await screen.findByRole("button", { name: "Connect GitHub" }));
    fireEvent.change(screen.getByLabelText("Personal access token"), { target: { value: "gho_notapat" } });
    fireEvent.click(screen.getByRole("button", { name: "Connect" }));
    await screen.findByText(/starts with github_pat_ or ghp_/);
    expect(server.requests.filter((r) => r.method === "POST")).toHaveLength(0);
  });
});
