export { entryKey, fromServiceKey, selectionKey, toServiceKey } from "./entryKeys";
export { buildInboxModel, FILTERS, listItems, openDecision, type InboxFilter, type InboxModel } from "./inboxModel";
export type * from "./inboxTypes";
export { defaultTint, modelLabel, rowTime } from "./labels";
export { pinsStoreFor, usePins } from "./pinsRegistry";
export { PinsStore, type PinsChange, type PinsState } from "./pinsStore";
export { ReadOnlyFooter } from "./ReadOnlyFooter";
export { useInboxModel } from "./useInboxModel";
