// The work action runner's refresh rule and single flight, and the active poller's reach.
import { QueryClient, QueryClientProvider, useQuery } from "@tanstack/react-query";
import { act, cleanup, render, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../../core/api";
import { useActionRunner } from "./useActionRunner";
import { useActivePoller } from "./useActivePoller";
import { workKey } from "./workKeys";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function setup() {
  const cache = new QueryClient({ defaultOptions: { queries: { retry: false, staleTime: Infinity } } });
  const fetched: string[] = [];
  const keys = [workKey("t1", "tasks"), workKey("t1", "taskBots", "x"), workKey("t1", "posts"), workKey("t2", "tasks")];
  function Lists() {
    for (const key of keys)
      useQuery({ queryKey: key, queryFn: () => (fetched.push(JSON.stringify(key)), Promise.resolve(1)) });
    return null;
  }
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={cache}>
      <Lists />
      {children}
    </QueryClientProvider>
  );
  return { cache, fetched, wrapper };
}

describe("useActionRunner", () => {
  it("refreshes the lists it names in its own team, only tasks after a deletion, and runs one action at a time", async () => {
    const { fetched, wrapper } = setup();
    const { result } = renderHook(() => useActionRunner("t1", ["tasks", "taskBots"]), { wrapper });
    await waitFor(() => expect(fetched).toHaveLength(4));
    fetched.length = 0;

    let release: (value: string) => void = () => {};
    let second = true;
    await act(async () => {
      const first = result.current.run(() => new Promise<string>((r) => (release = r)));
      second = await result.current.run(() => Promise.resolve("again"));
      release("done");
      await first;
    });
    expect(second).toBe(false);
    await waitFor(() => expect(fetched.sort()).toEqual([JSON.stringify(workKey("t1", "taskBots", "x")), JSON.stringify(workKey("t1", "tasks"))]));

    fetched.length = 0;
    await act(async () => {
      await result.current.run(() => Promise.resolve(null));
    });
    await waitFor(() => expect(fetched).toEqual([JSON.stringify(workKey("t1", "tasks"))]));
  });

  it("shows the service's message, the fixed text otherwise, and refreshes after a failure too", async () => {
    const { fetched, wrapper } = setup();
    const { result } = renderHook(() => useActionRunner("t1", ["posts"]), { wrapper });
    await waitFor(() => expect(fetched).toHaveLength(4));
    fetched.length = 0;
    await act(async () => {
      await result.current.run(() => Promise.reject(new ApiError(409, "Someone changed this task meanwhile.")));
    });
    expect(result.current.error).toBe("Someone changed this task meanwhile.");
    await waitFor(() => expect(fetched).toEqual([JSON.stringify(workKey("t1", "posts"))]));
    await act(async () => {
      await result.current.run(() => Promise.reject(new TypeError("Failed to fetch")));
    });
    expect(result.current.error).toBe("Couldn’t save changes. Try again.");
    const { getByRole } = render(<>{result.current.feedback}</>);
    expect(getByRole("alert")).toHaveTextContent("Couldn’t save changes. Try again.");
  });
});

describe("useActivePoller", () => {
  it("refreshes only the matching queries on screen, every 3.5 seconds while the page is visible", async () => {
    vi.useFakeTimers();
    const { cache, fetched, wrapper } = setup();
    // A matching query that no screen shows is left alone.
    cache.setQueryData(workKey("t1", "taskBots", "hidden"), 1);
    let visibility: DocumentVisibilityState = "visible";
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
    renderHook(() => useActivePoller(true, (key) => key[2] === "taskBots"), { wrapper });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10);
    });
    fetched.length = 0;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3_500);
    });
    expect(fetched).toEqual([JSON.stringify(workKey("t1", "taskBots", "x"))]);
    visibility = "hidden";
    await act(async () => {
      await vi.advanceTimersByTimeAsync(7_000);
    });
    expect(fetched).toHaveLength(1);
  });
});
