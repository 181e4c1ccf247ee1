import { ApiError } from "./ApiError";
import { apiRequest, requestAnswer } from "./apiRequest";
import { botMessage, filterBridgeNotices, toActiveTurns, toChatMessage } from "./messages";
import { agentPath, conversationPath, encodeId, formQuery, teamPath } from "./paths";
import type { ActiveTurn, ChatMessage, MessagePage, SessionUser, ThreadRef } from "./types";

type Json = Record<string, unknown>;
const record = (value: unknown): Json =>
  value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Json) : {};
const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

async function data<T = unknown>(path: string, body?: unknown, requestId?: string, method?: "GET" | "POST" | "PUT" | "PATCH" | "DELETE"): Promise<T> {
  const answer = await apiRequest<Json | undefined>(path, body, requestId, method);
  return record(answer).data as T;
}

function sessionUser(user: unknown): SessionUser | null {
  if (user === null || typeof user !== "object") return null;
  const u = user as Json;
  const email = typeof u.email === "string" ? u.email : "";
  const name = typeof u.name === "string" && u.name !== "" ? u.name : email;
  const out: SessionUser = { id: String(u.id ?? ""), email, name };
  if (typeof u.image === "string" && u.image !== "") out.image = u.image;
  return out;
}

/** Accepts a direct-chat answer only when it really is the private chat of these two people. */
export function isPrivateChat(answer: unknown, target: string | { code: string }, me?: string): boolean {
  const chat = record(answer);
  if (chat.id === undefined || chat.id === null || chat.id === "") return false;
  if (chat.type !== "dm") return false;
  if (typeof chat.team_id !== "string" || !chat.team_id.startsWith("direct_")) return false;
  const people = new Set(list(chat.participants).map((p) => record(p).user_id));
  if (people.size !== 2) return false;
  if (me !== undefined && !people.has(me)) return false;
  if (typeof target === "string" && (target === me || !people.has(target))) return false;
  return true;
}

const threadBase = (thread: ThreadRef): string => (thread.bot ? agentPath(thread.id) : conversationPath(thread.id));

export const ServiceApi = {
  async session(): Promise<SessionUser | null> {
    // Signed out, the desktop host answers 200 with no data; that is "no user", not a failure.
    const { data: body } = await requestAnswer("/api/auth/get-session");
    return sessionUser(record(body).user);
  },

  async login(email: string, password: string, name?: string): Promise<SessionUser> {
    if (name !== undefined) {
      await apiRequest("/api/auth/sign-up/email", { email: email.trim(), password, name });
    } else {
      await apiRequest("/api/auth/sign-in/email", { email: email.trim(), password });
    }
    const user = await ServiceApi.session();
    if (!user) throw new ApiError(401, "Sign-in failed. Please try again.");
    return user;
  },

  async logout(): Promise<void> {
    await apiRequest("/api/auth/sign-out", {});
  },

  inbox: <T = unknown>(): Promise<T> => data<T>("/api/inbox"),
  updatePins: <T = unknown>(account: string, change: Json): Promise<T> =>
    data<T>("/api/inbox/pins", { account, ...change }, undefined, "PUT"),
  teams: <T = unknown>(): Promise<T> => data<T>("/api/teams"),
  posts: (team: string): Promise<unknown> => data(`${teamPath(team)}/posts`),
  tasks: (team: string): Promise<unknown> => data(`${teamPath(team)}/tasks`),
  postComments: (post: string): Promise<unknown> => data(`/api/posts/${encodeId(post)}/comments`),
  taskComments: (task: string): Promise<unknown> => data(`/api/tasks/${encodeId(task)}/comments`),
  taskBots: (task: string): Promise<unknown> => data(`/api/tasks/${encodeId(task)}/bots`),
  projects: (team: string): Promise<unknown> => data(`${teamPath(team)}/projects`),
  project: (team: string, room: string, thread?: string): Promise<unknown> =>
    data(`${teamPath(team)}/projects${formQuery(thread === undefined ? [["room", room]] : [["room", room], ["thread", thread]])}`),
  chatInvite: (): Promise<{ code: string; expires_at: number }> => data("/api/inbox/invite", {}),

  async startDirect<T = unknown>(target: string | { code: string }, me?: string): Promise<T> {
    const body = typeof target === "string" ? { user_id: target } : { code: target.code.trim().toLowerCase() };
    const chat = await data("/api/inbox/direct", body);
    if (!isPrivateChat(chat, target, me)) {
      throw new ApiError(502, "Couldn’t verify this private chat. Refresh Messages.");
    }
    return chat as T;
  },

  async createBot<T = unknown>(team: string, name: string, model = "gpt-5"): Promise<T> {
    const bot = await data("/api/agents", {
      team_id: team,
      name: name.trim(),
      role: "Personal Assistant",
      goal: "Personal AI assistant",
      model,
      autonomy_level: "approval_required",
      tools: [],
    });
    const r = record(bot);
    if (r.id === undefined || r.id === null || r.id === "" || r.team_id !== team) {
      throw new ApiError(502, "Could not verify the new bot. Refresh your inbox.");
    }
    return bot as T;
  },

  async messages(thread: ThreadRef, me: string, cursor?: string): Promise<MessagePage> {
    if (thread.bot) {
      const rows = await data(`${agentPath(thread.id)}/messages`);
      const messages = list(rows).reverse().map(botMessage);
      return { messages: filterBridgeNotices(messages), typing: [], nextCursor: null };
    }
    const path = `${conversationPath(thread.id)}/messages${formQuery(cursor === undefined ? [] : [["cursor", cursor]])}`;
    const body = record(await apiRequest(path));
    const messages = list(body.data)
      .map((m) => toChatMessage(m, me !== "" && record(m).sender_id === me))
      .reverse();
    const typing = list(body.typing).map((t) => String(record(t).name ?? ""));
    const nextCursor = typeof body.next_cursor === "string" ? body.next_cursor : null;
    return { messages, typing, nextCursor };
  },

  async send(thread: ThreadRef, content: string, requestId: string): Promise<ChatMessage[]> {
    if (!thread.bot) {
      const stored = await data(`${conversationPath(thread.id)}/messages`, { content }, requestId);
      return [toChatMessage(stored, true)];
    }
    if (thread.shared) {
      const answer = record(await data(`${agentPath(thread.id)}/messages`, { content }));
      const pair = [answer.message, answer.reply].filter((m) => m !== undefined && m !== null).map(botMessage);
      return filterBridgeNotices(pair);
    }
    await apiRequest(`${agentPath(thread.id)}/turns`, { content });
    return [];
  },

  async hideMessage(thread: ThreadRef, messageId: string): Promise<void> {
    await apiRequest(`${threadBase(thread)}/messages/${encodeId(messageId)}?scope=me`, undefined, undefined, "DELETE");
  },

  async typing(conversation: string, active = true): Promise<void> {
    await apiRequest(`${conversationPath(conversation)}/typing`, { active });
  },

  async markRead(conversation: string, messageId: string): Promise<void> {
    await apiRequest(`${conversationPath(conversation)}/read`, { message_id: messageId });
  },

  async activity(agent: string): Promise<ActiveTurn[]> {
    return toActiveTurns(await data(`${agentPath(agent)}/activity`));
  },

  async cancel(agent: string, turn: string): Promise<void> {
    await apiRequest(`${agentPath(agent)}/turns/${encodeId(turn)}/cancel`, {});
  },
};
