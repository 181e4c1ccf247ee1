// The workspace file library: the row and sheet for Work and Settings, and the calls and keys
// that other views (projects) share.
export { FilesRow, personalTeamId, type FilesRowProps } from "./FilesRow";
export { FilesSheet, type FilesSheetProps } from "./FilesSheet";
export {
  libraryKeys,
  loadFiles,
  loadVersionBytes,
  loadVersions,
  MAX_LISTED,
  refreshLibrary,
  saveVersion,
  toWorkspaceFiles,
  type WorkspaceFile,
} from "./libraryApi";
export { CONFLICT_TEXT, downloadName, pictureType, uploadKind, versionLabel, type FileKind } from "./libraryRules";
