import { ApiError } from "./ApiError";
import { base64ToBytes, blobToBase64 } from "./base64";
import { invokeHost, isDesktop } from "./host";

export type HttpMethod = "GET" | "POST" | "PUT" | "PATCH" | "DELETE";

const FALLBACK_ERROR = "Could not complete this request.";
const UNEXPECTED = "Unexpected response from Kestrelvane.";

function isWorkspaceFileRead(method: HttpMethod, path: string): boolean {
  return method === "GET" && path.startsWith("/api/workspace?") && path.includes("&file=");
}

function errorMessage(body: unknown): string {
  if (body !== null && typeof body === "object") {
    const record = body as Record<string, unknown>;
    const value = "error" in record && record.error !== undefined ? record.error : record.message;
    if (typeof value === "string") return value;
  }
  return FALLBACK_ERROR;
}

export interface Answer {
  status: number;
  data: unknown;
}

async function viaHost(
  method: HttpMethod,
  path: string,
  body: unknown,
  requestId: string | undefined,
  fileRead: boolean,
): Promise<Answer> {
  const hostBody =
    body instanceof Blob
      ? { bytes: await blobToBase64(body), mime: body.type || "application/octet-stream" }
      : body === undefined
        ? null
        : body;
  const args: Record<string, unknown> = { method, path, body: hostBody };
  if (requestId !== undefined) args.requestId = requestId;
  const result = await invokeHost("api_request", args);
  if (result === null || typeof result !== "object" || !Number.isInteger((result as Answer).status)) {
    throw new Error(UNEXPECTED);
  }
  const { status, data } = result as Answer;
  if (fileRead && status === 200 && typeof data === "string") {
    return { status, data: new Blob([base64ToBytes(data)]) };
  }
  return { status, data };
}

async function viaFetch(
  method: HttpMethod,
  path: string,
  body: unknown,
  requestId: string | undefined,
  fileRead: boolean,
): Promise<Answer> {
  const headers: Record<string, string> = {};
  let payload: BodyInit | undefined;
  if (body instanceof Blob) {
    headers["Content-Type"] = body.type || "application/octet-stream";
    payload = await body.arrayBuffer();
  } else if (body !== undefined) {
    headers["Content-Type"] = "application/json";
    payload = JSON.stringify(body);
  }
  if (requestId !== undefined) headers["Idempotency-Key"] = requestId;
  const init: RequestInit = {
    method,
    headers,
    credentials: "same-origin",
    cache: "no-store",
    redirect: "error",
  };
  if (payload !== undefined) init.body = payload;
  // Resolved against the page address so the request always stays on the page's own origin.
  const response = await fetch(new URL(path, globalThis.location.href), init);
  if (fileRead && response.ok) return { status: response.status, data: new Blob([await response.arrayBuffer()]) };
  const text = await response.text();
  let data: unknown;
  if (text !== "") {
    try {
      data = JSON.parse(text);
    } catch {
      data = undefined;
    }
  }
  return { status: response.status, data };
}

/**
 * Sends one request and checks its status: through the desktop host's `api_request` inside the
 * host, the browser's fetch otherwise. Non-2xx answers become `ApiError`; anything else that fails
 * (no network, a redirect, a host refusal) is passed through as a plain error.
 */
export async function requestAnswer(
  path: string,
  body?: unknown,
  requestId?: string,
  method?: HttpMethod,
): Promise<Answer> {
  const verb: HttpMethod = method ?? (body !== undefined ? "POST" : "GET");
  const fileRead = isWorkspaceFileRead(verb, path);
  const answer = isDesktop()
    ? await viaHost(verb, path, body, requestId, fileRead)
    : await viaFetch(verb, path, body, requestId, fileRead);
  if (answer.status < 200 || answer.status >= 300) throw new ApiError(answer.status, errorMessage(answer.data));
  return answer;
}

/** The one request function: the parsed body of a successful answer (nothing for a 204). */
export async function apiRequest<T = unknown>(
  path: string,
  body?: unknown,
  requestId?: string,
  method?: HttpMethod,
): Promise<T> {
  const { status, data } = await requestAnswer(path, body, requestId, method);
  if ((data === undefined || data === null) && status !== 204) throw new ApiError(status, UNEXPECTED);
  return (data ?? undefined) as T;
}
