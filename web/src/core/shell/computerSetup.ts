// Computer setup can be started from the page address (`bridge_code` or `powers=computer`).

export interface ComputerSetup {
  code?: string;
}

/** The setup record the address asks for, and the address without its setup parameters. */
export function readComputerSetup(href: string): { setup: ComputerSetup | null; cleaned: string | null } {
  const url = new URL(href);
  const code = url.searchParams.get("bridge_code");
  const powers = url.searchParams.get("powers");
  if (code === null && powers !== "computer") return { setup: null, cleaned: null };
  url.searchParams.delete("bridge_code");
  url.searchParams.delete("powers");
  return { setup: code !== null ? { code } : {}, cleaned: url.pathname + url.search + url.hash };
}
