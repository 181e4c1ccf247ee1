import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../../core/api";
import { CodeView } from "./CodeView";
import { createPreviewCodeApi } from "./previewCodeApi";
import type { CodeApi } from "./types";

const bots = [{ id: "agt_1", teamId: "t", bot: true, shared: false, name: "Scout" }];

function show(service: CodeApi, sample: () => Promise<CodeApi>) {
  const cache = new QueryClient({ defaultOptions: { queries: { retry: false }, mutations: { retry: false } } });
  return render(
    <QueryClientProvider client={cache}>
      <CodeView bots={bots} service={service} sample={sample} />
    </QueryClientProvider>,
  );
}

const failing = (status: number): CodeApi => ({
  ...createPreviewCodeApi(),
  preview: false,
  workspaces: async () => {
    throw new ApiError(status, "nope");
  },
});

describe("the Code view", () => {
  afterEach(cleanup);

  it("a workspace list answered with 404 runs on the sample, tagged as such", async () => {
    const sample = vi.fn(async () => createPreviewCodeApi());
    show(failing(404), sample);
    const tag = await screen.findByText("Sample data");
    expect(tag).toHaveAttribute("title", "The workspaces API isn’t live");
    expect(sample).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("combobox", { name: "Workspace" })).toHaveDisplayValue("kestrelvane2");
    expect(screen.queryByRole("option", { name: "New workspace…" })).toBeNull();
  });

  it("a 500 shows the failure with Retry and never the sample", async () => {
    const sample = vi.fn(async () => createPreviewCodeApi());
    show(failing(500), sample);
    expect(await screen.findByText("Couldn’t load your workspaces.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Retry" })).toBeInTheDocument();
    expect(sample).not.toHaveBeenCalled();
    expect(screen.queryByText("Sample data")).toBeNull();
  });

  it("reviews the sample run: auto-opens the first change, applies and refuses the pull request", async () => {
    show(failing(404), async () => createPreviewCodeApi());
    // The start-up run finished long ago: it awaits review and its first change is open.
    expect(await screen.findByText("Ready for review")).toBeInTheDocument();
    const viewer = await screen.findByRole("article", { name: "apps/web/src/format.ts" });
    expect(within(viewer).getByRole("button", { name: "Accept" })).toHaveAttribute("aria-pressed", "false");
    expect(screen.getByRole("button", { name: "3 left to review" })).toBeDisabled();
    fireEvent.click(within(viewer).getByRole("button", { name: "Reject" }));
    await waitFor(() => expect(within(viewer).getByRole("button", { name: "Reject" })).toHaveAttribute("aria-pressed", "true"));
    fireEvent.click(screen.getByRole("button", { name: "Accept all" }));
    const apply = await screen.findByRole("button", { name: "Apply 3 changes" });
    fireEvent.click(apply);
    expect(await screen.findByText("Accepted changes are committed.")).toBeInTheDocument();
    expect(screen.getByRole("textbox", { name: "Title" })).toHaveValue("Show dates for older messages in the inbox");
    fireEvent.click(screen.getByRole("button", { name: "Open draft pull request" }));
    expect(await screen.findByText("The sample can’t open a pull request.")).toBeInTheDocument();
  });

  it("a refused decision goes back to what it was", async () => {
    const sample = createPreviewCodeApi();
    const api: CodeApi = {
      ...sample,
      decide: async () => {
        throw new ApiError(409, "Decisions can change only while the run awaits review.");
      },
    };
    show(failing(404), async () => api);
    const viewer = await screen.findByRole("article", { name: "apps/web/src/format.ts" });
    fireEvent.click(within(viewer).getByRole("button", { name: "Accept" }));
    expect(await screen.findAllByText("Decisions can change only while the run awaits review.")).not.toHaveLength(0);
    expect(within(viewer).getByRole("button", { name: "Accept" })).toHaveAttribute("aria-pressed", "false");
    expect(screen.getByRole("button", { name: "3 left to review" })).toBeDisabled();
  });
});
