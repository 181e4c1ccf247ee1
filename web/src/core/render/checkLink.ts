import { SERVICE_WEB_ORIGIN } from "../api";

export interface CheckedLink {
  url: URL;
  /** In a browser: ask before opening (any origin but the service's own). */
  ask: boolean;
}

/** A link is drawn only for a plain https address without credentials; anything else stays text. */
export function checkLink(address: string): CheckedLink | null {
  if (!/^https:\/\/[^/\\\s]/i.test(address)) return null;
  if (/[\\\s]/.test(address)) return null;
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  if (url.username !== "" || url.password !== "") return null;
  const authority = address.slice("https://".length).split("/")[0] ?? "";
  if (authority.includes("@")) return null;
  let serviceOrigin = "";
  try {
    serviceOrigin = new URL(SERVICE_WEB_ORIGIN).origin;
  } catch {
    serviceOrigin = "";
  }
  return { url, ask: url.origin !== serviceOrigin };
}
