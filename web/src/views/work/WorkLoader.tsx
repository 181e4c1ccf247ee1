// The work loader: one list under a "work" key, refreshed every 30 seconds while shown and dropped
// from the cache once no screen shows it, with its three states.
import { useQuery, type QueryKey, type UseQueryResult } from "@tanstack/react-query";
import type { ReactNode } from "react";
import { WORK_REFRESH_MS } from "./workKeys";

export interface WorkQueryOptions<T> {
  enabled?: boolean;
  /** Milliseconds, or a function of the latest data; 30 seconds by default. */
  refetchInterval?: number | ((data: T | undefined) => number);
}

export function useWorkQuery<T>(key: QueryKey, load: () => Promise<T>, options: WorkQueryOptions<T> = {}): UseQueryResult<T> {
  const interval = options.refetchInterval ?? WORK_REFRESH_MS;
  return useQuery({
    queryKey: key,
    queryFn: load,
    gcTime: 0,
    retry: false,
    enabled: options.enabled ?? true,
    refetchInterval: typeof interval === "function" ? (query) => interval(query.state.data as T | undefined) : interval,
  });
}

export interface WorkLoaderProps<T> {
  query: UseQueryResult<T>;
  children: (data: T) => ReactNode;
  /** Texts of screens with their own (comments, participants). */
  loading?: string;
  failure?: string;
}

/** "Loading…" until the first answer; "Couldn’t load this view." with "Retry" whenever the latest fetch failed. */
export function WorkLoader<T>({ query, children, loading = "Loading…", failure = "Couldn’t load this view." }: WorkLoaderProps<T>) {
  if (query.isError) {
    return (
      <div className="work-note" role="alert">
        <p>{failure}</p>
        <button type="button" className="button small" onClick={() => void query.refetch()}>
          Retry
        </button>
      </div>
    );
  }
  if (query.data === undefined) return <p className="work-note">{loading}</p>;
  return <>{children(query.data)}</>;
}
