// The list view: heading, search, "New file" and the files whose path holds the search text.
import { useQuery } from "@tanstack/react-query";
import type { Dispatch } from "react";
import { libraryKeys, loadFiles } from "./libraryApi";
import { filterFiles } from "./libraryRules";
import type { SheetAction, SheetState } from "./sheetState";

export interface FileListProps {
  teamId: string;
  title: string;
  state: SheetState;
  dispatch: Dispatch<SheetAction>;
}

export function FileList({ teamId, title, state, dispatch }: FileListProps) {
  const files = useQuery({ queryKey: libraryKeys.files(teamId), queryFn: () => loadFiles(teamId), gcTime: 0 });
  const shown = files.data ? filterFiles(files.data, state.search) : [];
  return (
    <div className="files-list">
      <div className="files-list-head">
        <h3>{title}</h3>
        <button type="button" className="link-button" onClick={() => dispatch({ type: "newFile" })}>
          New file
        </button>
      </div>
      <input
        type="search"
        className="files-search"
        aria-label="Search files"
        placeholder="Search files"
        value={state.search}
        onChange={(event) => dispatch({ type: "search", text: event.target.value })}
      />
      {files.isPending ? (
        <p className="files-note">Loading…</p>
      ) : files.isError ? (
        <button type="button" className="button" onClick={() => void files.refetch()}>
          Retry loading files
        </button>
      ) : files.data.length === 0 ? (
        <p className="files-note">Add a Markdown document, image or artifact.</p>
      ) : (
        <ul className="files-items">
          {shown.map((file) => (
            <li key={file.id}>
              <button type="button" className="files-item" onClick={() => dispatch({ type: "open", file })}>
                <span className="files-path">{file.path}</span>
                <span className="files-version">v{file.version}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
