import { apiRequest } from "./apiRequest";
import { isDesktop } from "./host";
import { formQuery } from "./paths";
import { SERVICE_WEB_ORIGIN } from "./settings";

/** The only image paths the client ever loads. */
export const uploadPathPattern = /^\/uploads\/posts\/[A-Za-z0-9_-]+\/[0-9a-f-]{36}\.(?:jpg|png|webp|gif)$/;

/** Put in front of an upload path to load it: the service origin on the desktop, same origin in a browser. */
export function uploadOrigin(): string {
  return isDesktop() ? SERVICE_WEB_ORIGIN : "";
}

export const DEFAULT_UPLOAD_LIMIT = 8 * 1024 * 1024;
export const TEXT_UPLOAD_LIMIT = 128 * 1024;

export function checkUploadSize(file: Blob, limit: number = DEFAULT_UPLOAD_LIMIT): void {
  if (file.size === 0 || file.size > limit) {
    throw new Error(
      limit === TEXT_UPLOAD_LIMIT
        ? "Choose a nonempty UTF-8 file up to 128 KB."
        : "Choose a nonempty file up to 8 MB.",
    );
  }
}

const IMAGE_TYPES = new Set(["image/png", "image/jpeg", "image/webp", "image/gif"]);

export async function uploadImage(file: Blob): Promise<string> {
  checkUploadSize(file);
  if (!IMAGE_TYPES.has(file.type)) throw new Error("Choose a JPEG, PNG, GIF or WebP image.");
  const body = await apiRequest<{ data?: { url?: unknown } }>("/api/uploads", file, undefined, "POST");
  return String(body.data?.url ?? "");
}

export function workspaceUrl(team: string, parameters: ReadonlyArray<readonly [string, string]> = []): string {
  return `/api/workspace${formQuery([["team", team], ...parameters])}`;
}

export async function listWorkspace(team: string, path?: string): Promise<unknown> {
  const body = await apiRequest<{ data: unknown }>(workspaceUrl(team, path === undefined ? [] : [["path", path]]));
  return body.data;
}

export async function fetchWorkspaceFile(team: string, file: string): Promise<Blob> {
  return apiRequest<Blob>(workspaceUrl(team, [["file", file]]));
}

export async function uploadWorkspaceFile(
  team: string,
  path: string,
  base: number,
  kind: string,
  file: Blob,
): Promise<unknown> {
  checkUploadSize(file, kind === "text" ? TEXT_UPLOAD_LIMIT : DEFAULT_UPLOAD_LIMIT);
  const url = workspaceUrl(team, [
    ["path", path],
    ["base", String(base)],
    ["kind", kind],
  ]);
  const body = await apiRequest<{ data: unknown }>(url, file, undefined, "POST");
  return body.data;
}
