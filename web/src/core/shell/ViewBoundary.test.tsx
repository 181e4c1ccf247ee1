import { cleanup, render, screen } from "@testing-library/react";
import { lazy, type ReactElement } from "react";
import { afterEach, expect, it, vi } from "vitest";
import { ViewBoundary } from "./ViewBoundary";

afterEach(cleanup);

it("shows the loading text, then the view; a view whose code cannot load offers Reload", async () => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  let arrive: (() => void) | undefined;
  const Slow = lazy(
    () =>
      new Promise<{ default: () => ReactElement }>((resolve) => {
        arrive = () => resolve({ default: () => <p>the view</p> });
      }),
  );
  const Broken = lazy(() => Promise.reject(new Error("chunk load failed")));
  render(
    <>
      <ViewBoundary loading="Opening Code…">
        <Slow />
      </ViewBoundary>
      <ViewBoundary loading="Loading workspace…" failure="Couldn’t load the workspace. Check your connection and reload after saving any drafts.">
        <Broken />
      </ViewBoundary>
    </>,
  );
  expect(screen.getByText("Opening Code…")).toBeInTheDocument();
  await screen.findByText("Couldn’t load the workspace. Check your connection and reload after saving any drafts.");
  expect(screen.getByRole("button", { name: "Reload" })).toBeInTheDocument();
  arrive?.();
  await screen.findByText("the view");
});
