// The one command that installs the bridge on a computer, for the system its user picks.

export type InstallSystem = "windows" | "mac" | "linux";

export const INSTALL_SYSTEMS: ReadonlyArray<{ id: InstallSystem; tab: string; shell: string }> = [
  { id: "windows", tab: "Windows", shell: "PowerShell" },
  { id: "mac", tab: "Mac", shell: "Terminal" },
  { id: "linux", tab: "Linux", shell: "a terminal" },
];

/** The tab to start on: Windows when the user agent names it (any case), else Mac, else Linux. */
export function installSystemFor(userAgent: string): InstallSystem {
  if (userAgent.toLowerCase().includes("windows")) return "windows";
  if (userAgent.includes("Mac OS X") || userAgent.includes("Macintosh")) return "mac";
  return "linux";
}

/** Where installers come from: the service's origin in the desktop host, the page's own in a browser. */
export function serviceBase(desktop: boolean, serviceOrigin: string, pageOrigin: string): string {
  return (desktop ? serviceOrigin : pageOrigin).replace(/\/+$/, "");
}

export function installCommand(system: InstallSystem, base: string): string {
  return system === "windows" ? `irm ${base}/bridge/install.ps1 | iex` : `curl -fsSL ${base}/bridge/install.sh | sh`;
}

export function shellOf(system: InstallSystem): string {
  return INSTALL_SYSTEMS.find((s) => s.id === system)?.shell ?? "a terminal";
}
