// The shared pieces of the Work view, for every screen that renders inside it.
export { botCounter, canSend, draftMessage, likeState, pickPhotos } from "./composerRules";
export { shortDate } from "./dates";
export { ClientRefusal, FEED_FALLBACK, feedErrorText, RUNNER_FALLBACK, runnerErrorText } from "./errors";
export { IdempotencyKeeper, randomUuid } from "./keeper";
export { toTeamMember, toTeamMembers, type TeamMember } from "./members";
export { loadMentions, mentionsPath, type MentionScope } from "./mentionApi";
export { MentionComposer, type MentionComposerProps } from "./MentionComposer";
export {
  detectMention,
  EMPTY_DRAFT,
  insertAtSign,
  insertMention,
  mentionHandle,
  reanchorTags,
  serializeDraft,
  type MentionCandidate,
  type MentionDraft,
  type MentionTag,
  type SelectedMention,
  type SerializedDraft,
} from "./mentions";
export { useActionRunner, type ActionRunner } from "./useActionRunner";
export { useActivePoller } from "./useActivePoller";
export { loadTeamMembers, useTeamMembers } from "./useTeamMembers";
export { VirtualList, type ScrollRequest } from "./VirtualList";
export { useWorkQuery, WorkLoader, type WorkLoaderProps } from "./WorkLoader";
export { ACTIVE_POLL_MS, isWorkListKey, refreshWorkLists, WORK_REFRESH_MS, workKey, type WorkList } from "./workKeys";
export { buildWorkSpace, workBots, type WorkSpace } from "./workSpace";
