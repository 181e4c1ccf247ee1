// Ids go into paths as one percent-encoded component; queries are form-encoded in a fixed order.

/** Percent-encodes everything but ASCII letters, digits and - _ . ! ~ * ' ( ). */
export function encodeId(id: string): string {
  return encodeURIComponent(id);
}

export const agentPath = (id: string): string => `/api/agents/${encodeId(id)}`;
export const conversationPath = (id: string): string => `/api/conversations/${encodeId(id)}`;
export const teamPath = (id: string): string => `/api/teams/${encodeId(id)}`;

/** Form-encoded query text, pairs kept in the given order; empty text when there are none. */
export function formQuery(pairs: ReadonlyArray<readonly [string, string]>): string {
  if (pairs.length === 0) return "";
  const params = new URLSearchParams();
  for (const [name, value] of pairs) params.append(name, value);
  return `?${params.toString()}`;
}
