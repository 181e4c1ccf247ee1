// Build settings of the web client (Vite environment, fixed at build time).

/** The service's public web origin: where the desktop loads uploads from, and links that open without asking. */
export const SERVICE_WEB_ORIGIN: string =
  (import.meta.env.VITE_SERVICE_ORIGIN as string | undefined) || "https://kestrelvane.app";
