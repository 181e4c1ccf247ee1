// AI usage texts: the label for totals and rows, route names and numbers in the locale's grouping.

export interface UsageCounts {
  input_tokens?: number;
  output_tokens?: number;
  reported_calls?: number;
  unreported_calls?: number;
}

export interface UsageRow extends UsageCounts {
  model?: string | null;
  provider?: string | null;
  route?: string | null;
}

export interface Usage extends UsageCounts {
  days?: number;
  breakdown?: UsageRow[];
}

const ROUTE_LABELS: Record<string, string> = {
  local: "Local model",
  bridge: "Subscription",
  platform: "Kestrelvane AI",
  api: "API",
};

export function formatCount(n: number, locale?: string): string {
  return new Intl.NumberFormat(locale).format(n);
}

/** Tokens when any call reported them, else whether calls were made at all. */
export function usageLabel(counts: UsageCounts, locale?: string): string {
  if ((counts.reported_calls ?? 0) > 0) return `${formatCount((counts.input_tokens ?? 0) + (counts.output_tokens ?? 0), locale)} tokens`;
  if ((counts.unreported_calls ?? 0) > 0) return "Tokens not reported";
  return "No calls yet";
}

export function routeLabel(route: string | null | undefined): string {
  return route ? (ROUTE_LABELS[route] ?? route) : "";
}

export function unreportedNote(unreported: number, locale?: string): string {
  return `${formatCount(unreported, locale)} calls did not report tokens. Totals include reported usage only.`;
}
