// Build settings of the web client (Vite environment, fixed at build time).

export const DEFAULT_SERVICE_ORIGIN = "https://kestrelvane.app";

/**
 * The service origin a build was given (`VITE_SERVICE_ORIGIN`), when it is an https origin with
 * nothing after the host and port; the public origin otherwise. A build for the development
 * service gets that service's origin (scripts/run.sh and scripts/build.sh pass the one the host
 * is built with), so the desktop loads post photos from the service it talks to.
 */
export function serviceOriginSetting(value: unknown): string {
  if (typeof value !== "string") return DEFAULT_SERVICE_ORIGIN;
  return /^https:\/\/[A-Za-z0-9.-]+(?::\d{1,5})?$/.test(value) ? value : DEFAULT_SERVICE_ORIGIN;
}

/** The service's public web origin: where the desktop loads uploads from, and links that open without asking. */
export const SERVICE_WEB_ORIGIN: string = serviceOriginSetting(import.meta.env.VITE_SERVICE_ORIGIN);
