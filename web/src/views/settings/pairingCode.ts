// The eight-character code a computer shows when it pairs, as the user may type it.

/** "ABCD-EFGH" from the input (any case, any separators), or null unless exactly eight letters and digits remain. */
export function normalisePairingCode(input: string): string | null {
  const kept = input.toUpperCase().replace(/[^A-Z0-9]/g, "");
  if (kept.length !== 8) return null;
  return `${kept.slice(0, 4)}-${kept.slice(4)}`;
}

export const PAIRING_CODE_MAX = 12;
