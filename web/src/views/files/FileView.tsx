// The file view: one version (picker, picture, download link, text) or a new file, with the
// upload picker, the text area and its Markdown preview, and saving.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import type { Dispatch } from "react";
import { MessageMarkdown } from "../../core/render";
import { libraryKeys, loadVersionBytes, loadVersions, refreshLibrary, saveVersion, type WorkspaceFile } from "./libraryApi";
import {
  canSave,
  downloadName,
  isOutdated,
  PATH_LIMIT,
  pictureType,
  pickerVersions,
  saveBody,
  saveErrorText,
  showsTextArea,
  showsUploadPicker,
  versionLabel,
  type EditorFacts,
  type HistoryState,
} from "./libraryRules";
import type { LeaveStep, SheetAction, SheetState } from "./sheetState";
import { useBlobText, useObjectUrl } from "./useObjectUrl";

export interface FileViewProps {
  teamId: string;
  state: SheetState;
  dispatch: Dispatch<SheetAction>;
  leave: (step: LeaveStep) => void;
}

export function FileView({ teamId, state, dispatch, leave }: FileViewProps) {
  const cache = useQueryClient();
  const opened = state.opened;
  const history = useQuery({
    queryKey: libraryKeys.versions(teamId, opened?.path ?? ""),
    queryFn: () => loadVersions(teamId, opened?.path ?? ""),
    enabled: opened !== null,
    gcTime: 0,
  });
  const bytes = useQuery({
    queryKey: libraryKeys.bytes(teamId, opened?.id ?? ""),
    queryFn: () => loadVersionBytes(teamId, opened?.id ?? ""),
    enabled: opened !== null,
    gcTime: 0,
  });
  const historyState: HistoryState = history.isError
    ? { status: "error" }
    : history.isSuccess
      ? { status: "success", versions: history.data }
      : { status: "pending" };
  const outdated = opened !== null && isOutdated(opened.id, historyState);
  const loadedText = useBlobText(bytes.data, opened?.kind === "text");
  const facts: EditorFacts = { opened, outdated, typed: state.typed, chosen: state.chosen, name: state.name, saving: state.saving };

  const save = useMutation({
    mutationFn: () => {
      const { file, kind } = saveBody(facts);
      return saveVersion(teamId, state.name.trim(), opened?.version ?? 0, kind, file);
    },
    onMutate: () => dispatch({ type: "saveStarted" }),
    onSuccess: () => dispatch({ type: "saved" }),
    onError: (error) => dispatch({ type: "saveFailed", error: saveErrorText(error) }),
    onSettled: () => refreshLibrary(cache, teamId),
  });

  const text = state.typed ?? loadedText ?? "";
  const textArea = showsTextArea(facts, loadedText !== null);
  return (
    <div className="files-view">
      <button type="button" className="link-button files-back" onClick={() => leave({ to: "list" })}>
        Back to files
      </button>
      {opened ? (
        <OpenedVersion teamId={teamId} opened={opened} history={historyState} retryHistory={() => void history.refetch()} bytes={bytes} leave={leave} />
      ) : (
        <label className="field">
          File name
          <input
            required
            maxLength={PATH_LIMIT}
            placeholder="design/brief.md"
            value={state.name}
            onChange={(event) => dispatch({ type: "name", text: event.target.value })}
          />
        </label>
      )}
      {showsUploadPicker(facts) && (
        <label className="field files-upload">
          {opened ? "Upload a new version" : "Upload a file or write below"}
          <input
            type="file"
            disabled={state.saving}
            onChange={(event) => {
              const file = event.target.files?.[0];
              if (file) dispatch({ type: "chosen", file });
            }}
          />
        </label>
      )}
      {textArea && (
        <div className="files-text">
          {state.preview ? (
            <div className="files-preview thread-rich">
              <MessageMarkdown content={text} />
            </div>
          ) : (
            <label className="field">
              File contents
              <textarea
                rows={11}
                placeholder="Write Markdown…"
                readOnly={outdated}
                value={text}
                onChange={(event) => dispatch({ type: "typed", text: event.target.value })}
              />
            </label>
          )}
          <button type="button" className="link-button" onClick={() => dispatch({ type: "togglePreview" })}>
            {state.preview ? "Edit text" : "Preview Markdown"}
          </button>
        </div>
      )}
      {state.error && (
        <p className="files-error" role="alert">
          {state.error}
        </p>
      )}
      {!outdated && (
        <button type="button" className="button primary" disabled={!canSave(facts)} onClick={() => save.mutate()}>
          {state.saving ? "Saving…" : "Save file"}
        </button>
      )}
    </div>
  );
}

interface OpenedVersionProps {
  teamId: string;
  opened: WorkspaceFile;
  history: HistoryState;
  retryHistory: () => void;
  bytes: { data?: Blob; isPending: boolean; isError: boolean; refetch: () => unknown };
  leave: (step: LeaveStep) => void;
}

function OpenedVersion({ opened, history, retryHistory, bytes, leave }: OpenedVersionProps) {
  const versions = pickerVersions(opened, history);
  const picture = useObjectUrl(opened.kind === "image" ? bytes.data : undefined, pictureType(opened.path));
  const download = useObjectUrl(bytes.data);
  return (
    <>
      <h3 className="files-path-heading">{opened.path}</h3>
      <label className="field">
        Version
        <select
          value={opened.id}
          onChange={(event) => {
            const file = versions.find((v) => v.id === event.target.value);
            if (file && file.id !== opened.id) leave({ to: "version", file });
          }}
        >
          {versions.map((v) => (
            <option key={v.id} value={v.id}>
              {versionLabel(v)}
            </option>
          ))}
        </select>
      </label>
      {history.status === "error" && (
        <button type="button" className="button small" onClick={retryHistory}>
          Retry version history
        </button>
      )}
      {bytes.isPending ? (
        <p className="files-note">Loading file…</p>
      ) : bytes.isError ? (
        <button type="button" className="button small" onClick={() => void bytes.refetch()}>
          Retry download
        </button>
      ) : (
        <>
          {picture && <img className="files-picture" src={picture} alt={opened.path} />}
          {download && (
            <a className="files-download" href={download} download={downloadName(opened.path)}>
              {" Download version "}
              {opened.version}
            </a>
          )}
        </>
      )}
    </>
  );
}
