import { agentPath, apiRequest, encodeId } from "../api";
import type { Persona, Schedule } from "./powersRules";

export interface ConnectorTool {
  name: string;
  description?: string;
  read_only?: boolean;
}

export interface Connector {
  id: string;
  slug?: string | null;
  name: string;
  url: string;
  enabled: boolean;
  last_error?: string | null;
  tools?: ConnectorTool[];
}

export interface Memory {
  id: string;
  content: string;
  updated_at?: string;
}

export interface HarnessStatus {
  web_search?: string | null;
  computer?: { online?: boolean; hostname?: string | null; agent?: boolean; shell?: boolean } | null;
}

type Envelope<T> = { data?: T } | undefined;

async function data<T>(path: string, body?: unknown, method?: "GET" | "POST" | "PATCH" | "DELETE"): Promise<T> {
  const answer = await apiRequest<Envelope<T>>(path, body, undefined, method);
  return answer?.data as T;
}

export const powersKeys = {
  status: () => ["powers", "status"] as const,
  connectors: () => ["powers", "connectors"] as const,
  schedules: (bot: string) => ["powers", "schedules", bot] as const,
  memories: (bot: string) => ["powers", "memories", bot] as const,
  persona: (bot: string) => ["powers", "persona", bot] as const,
};

const connectorPath = (id: string) => `/api/connectors/${encodeId(id)}`;

export const powersApi = {
  status: () => data<HarnessStatus>("/api/harness"),
  connectors: async () => (await data<{ connectors?: Connector[] }>("/api/connectors"))?.connectors ?? [],
  addConnector: async (body: Record<string, string>) => (await data<{ connector: Connector }>("/api/connectors", body)).connector,
  connectGitHub: async (token: string) =>
    (await data<{ connector: Connector }>("/api/connectors", { preset: "github", secret: token })).connector,
  enableConnector: async (id: string, enabled: boolean) =>
    (await data<{ connector: Connector }>(connectorPath(id), { enabled }, "PATCH")).connector,
  syncConnector: async (id: string) => (await data<{ connector: Connector }>(`${connectorPath(id)}/sync`, {})).connector,
  removeConnector: async (id: string) => {
    await apiRequest(connectorPath(id), undefined, undefined, "DELETE");
  },
  schedules: async (bot: string) => (await data<{ schedules?: Schedule[] }>(`${agentPath(bot)}/schedules`))?.schedules ?? [],
  removeSchedule: async (id: string) => {
    await apiRequest(`/api/agent-schedules/${encodeId(id)}`, undefined, undefined, "DELETE");
  },
  memories: async (bot: string) => (await data<{ memories?: Memory[] }>(`${agentPath(bot)}/memories`))?.memories ?? [],
  removeMemory: async (id: string) => {
    await apiRequest(`/api/agent-memories/${encodeId(id)}`, undefined, undefined, "DELETE");
  },
  agent: (bot: string) => data<Persona>(agentPath(bot)),
  savePersona: (bot: string, changes: Record<string, string | null>) => data<Persona>(agentPath(bot), changes, "PATCH"),
};
