import { useQuery, useQueryClient, type QueryKey } from "@tanstack/react-query";
import { useCallback } from "react";

/**
 * A local-only value kept in the per-user query cache under `key` (never fetched). Components
 * that read it re-render when it is replaced.
 */
export function useCacheCell<T>(key: QueryKey): [T | undefined, (value: T | undefined) => void, () => T | undefined] {
  const client = useQueryClient();
  const { data } = useQuery<T | null>({
    queryKey: key,
    queryFn: () => client.getQueryData<T | null>(key) ?? null,
    enabled: false,
    staleTime: Infinity,
    gcTime: Infinity,
  });
  const set = useCallback((value: T | undefined) => client.setQueryData<T | null>(key, value ?? null), [client, key]);
  const get = useCallback(() => client.getQueryData<T | null>(key) ?? undefined, [client, key]);
  return [data ?? undefined, set, get];
}
