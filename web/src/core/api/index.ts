export { ApiError, isApiError } from "./ApiError";
export { apiRequest, requestAnswer, type HttpMethod } from "./apiRequest";
export { invokeHost, isDesktop } from "./host";
export { ACTIVITY_LABELS, activityLabel, filterBridgeNotices, toActiveTurns, toChatMessage } from "./messages";
export { agentPath, conversationPath, encodeId, formQuery, teamPath } from "./paths";
export { createRootCache, createUserCache, queryKeys, refresh, threadScope } from "./queryCache";
export { isPrivateChat, ServiceApi } from "./ServiceApi";
export { SERVICE_WEB_ORIGIN } from "./settings";
export type { ActiveTurn, ChatMessage, MessageAction, MessagePage, SessionUser, ThreadRef } from "./types";
export {
  checkUploadSize,
  DEFAULT_UPLOAD_LIMIT,
  fetchWorkspaceFile,
  listWorkspace,
  TEXT_UPLOAD_LIMIT,
  uploadImage,
  uploadOrigin,
  uploadPathPattern,
  uploadWorkspaceFile,
  workspaceUrl,
} from "./uploads";
