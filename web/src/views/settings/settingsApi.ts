// The settings sheet's service calls and cache keys.
import { apiRequest, encodeId, formQuery, invokeHost } from "../../core/api";
import type { AiSettings } from "./aiConnections";
import type { AccessLevel, BridgeStatus } from "./computerCards";
import type { Usage } from "./usage";

export interface PairedComputer {
  id: string;
  label?: string | null;
  created_at?: string | null;
  last_used_at?: string | null;
}

export interface PairingLookup {
  status: string;
  hostname?: string | null;
  cwd?: string | null;
}

type Envelope<T> = { data?: T } | undefined;

async function data<T>(path: string, body?: unknown, method?: "GET" | "POST" | "PUT" | "PATCH" | "DELETE"): Promise<T> {
  const answer = await apiRequest<Envelope<T>>(path, body, undefined, method);
  return answer?.data as T;
}

export const settingsKeys = {
  bridge: () => ["computer", "bridge"] as const,
  paired: () => ["computer", "paired"] as const,
  lookup: (code: string) => ["computer", "lookup", code] as const,
  aiSettings: () => ["ai-settings"] as const,
  usage: () => ["usage"] as const,
};

export const settingsApi = {
  bridgeStatus: () => data<BridgeStatus>("/api/agent-bridge/status"),
  paired: async () => (await data<PairedComputer[]>("/api/agent-bridge/tokens")) ?? [],
  disconnect: async (id: string) => {
    await apiRequest(`/api/agent-bridge/tokens/${encodeId(id)}`, undefined, undefined, "DELETE");
  },
  setAccess: async (id: string, access: AccessLevel) => {
    await apiRequest(`/api/agent-bridge/computers/${encodeId(id)}`, { access }, undefined, "PATCH");
  },
  lookup: (code: string) => data<PairingLookup>(`/api/agent-bridge/pair/lookup${formQuery([["code", code]])}`),
  decide: (code: string, decision: "approve" | "deny", enableBridge: boolean) =>
    data<{ status?: string }>("/api/agent-bridge/pair/approve", { user_code: code, decision, enable_bridge: enableBridge }),
  aiSettings: () => data<AiSettings>("/api/ai-settings"),
  saveKey: async (body: { provider: string; model: string | null; api_key: string; save_only: true }) => {
    await apiRequest("/api/ai-settings", body, undefined, "PUT");
  },
  removeKey: async (provider: string) => {
    await apiRequest(`/api/ai-settings${formQuery([["provider", provider]])}`, undefined, undefined, "DELETE");
  },
  chatGptStart: async () => (await data<{ authorize_url?: unknown }>("/api/ai-settings/oauth/openai/start"))?.authorize_url,
  usage: () => data<Usage>("/api/ai-usage"),
  deleteAccount: async () => {
    await apiRequest("/api/account", undefined, undefined, "DELETE");
  },
  desktopUpdate: (check: boolean) => invokeHost("desktop_update", { check }),
};

/** OpenAI's sign-in origin: a build setting. */
export const SIGN_IN_ORIGIN: string =
  (import.meta.env.VITE_OPENAI_SIGNIN_ORIGIN as string | undefined) || "https://auth.openai.com";
