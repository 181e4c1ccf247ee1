// The rendering module's one-line preview, re-exported so the inbox has one import to follow.
export { previewText } from "../render/previewText";
