// The desktop host announces itself with a global flag set before any page script runs, and
// exposes one function that calls a named host command. Names are agreed with the host in
// notes/web-host-contract.md.

export type HostInvoke = (command: string, args: Record<string, unknown>) => Promise<unknown>;

interface HostGlobals {
  __KESTRELVANE_DESKTOP__?: unknown;
  __kestrelvaneInvoke?: unknown;
}

function hostGlobals(): HostGlobals {
  return globalThis as unknown as HostGlobals;
}

/** True when the page runs inside the desktop host. Reads the host's flag and nothing else. */
export function isDesktop(): boolean {
  return hostGlobals().__KESTRELVANE_DESKTOP__ === true;
}

/** Calls a host command; rejects with a plain Error when the host refuses or fails it. */
export async function invokeHost(command: string, args: Record<string, unknown>): Promise<unknown> {
  const invoke = hostGlobals().__kestrelvaneInvoke;
  if (typeof invoke !== "function") throw new Error("Unsupported desktop request.");
  try {
    return await (invoke as HostInvoke)(command, args);
  } catch (error) {
    if (error instanceof Error) throw error;
    throw new Error(typeof error === "string" ? error : "Unsupported desktop request.");
  }
}
