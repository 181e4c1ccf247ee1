import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { UpdatePanel } from "./UpdatePanel";

describe("update panel", () => {
  beforeEach(() => vi.useFakeTimers({ shouldAdvanceTime: true }));
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it("before any status a failed poll shows only the retry, which polls again", async () => {
    let fail = true;
    const invoke = vi.fn(async () => {
      if (fail) throw new Error("Unsupported desktop request.");
      return { state: "idle", version: "3.1.0" };
    });
    render(<UpdatePanel invoke={invoke} />);
    const retry = await screen.findByRole("button", { name: "Retry loading app version" });
    expect(screen.queryByText(/Kestrelvane/)).toBeNull();
    fail = false;
    fireEvent.click(retry);
    expect(await screen.findByText("Updates download automatically. Quit and reopen to use them.")).toBeInTheDocument();
    expect(screen.getByText("Version 3.1.0")).toBeInTheDocument();
    expect(invoke).toHaveBeenCalledTimes(2);
  });

  it("a later failure keeps the status with the failure line; a failed check too", async () => {
    const answers: Array<() => unknown> = [() => ({ state: "current", version: "3.1.0", checkedAt: Date.UTC(2026, 0, 5) })];
    const invoke = vi.fn(async () => (answers.shift() ?? (() => ({ state: "current", version: "3.1.0", checkedAt: 0 })))());
    render(<UpdatePanel invoke={invoke} />);
    expect(await screen.findByText(/^You’re up to date\. Last checked .+\.$/)).toBeInTheDocument();
    answers.push(() => {
      throw new Error("no");
    });
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(screen.getByText("Couldn’t read update status. Try again.")).toBeInTheDocument();
    expect(screen.getByText("Kestrelvane for Mac")).toBeInTheDocument();
    answers.push(() => {
      throw new Error("no");
    });
    fireEvent.click(screen.getByRole("button", { name: "Check for Updates" }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(invoke).toHaveBeenLastCalledWith(true);
    expect(screen.getByText("Couldn’t read update status. Try again.")).toBeInTheDocument();
  });

  it("names the product plainly and offers no check when the state is unsupported", async () => {
    render(<UpdatePanel invoke={async () => ({ state: "unsupported", version: "3.1.0" })} />);
    expect(await screen.findByText("Kestrelvane")).toBeInTheDocument();
    expect(screen.queryByRole("button")).toBeNull();
    expect(screen.queryByRole("status")).toBeNull();
  });
});
