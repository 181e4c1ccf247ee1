// The list view: heading, search, "New file" and the files whose path holds the search text.
import { useQuery } from "@tanstack/react-query";
import { useMemo, type Dispatch } from "react";
import { VirtualList } from "../work/VirtualList";
import { libraryKeys, loadFiles } from "./libraryApi";
import { filterFiles } from "./libraryRules";
import type { SheetAction, SheetState } from "./sheetState";

export interface FileListProps {
  teamId: string;
  state: SheetState;
  dispatch: Dispatch<SheetAction>;
}

export function FileList({ teamId, state, dispatch }: FileListProps) {
  const files = useQuery({ queryKey: libraryKeys.files(teamId), queryFn: () => loadFiles(teamId), gcTime: 0 });
  const shown = useMemo(() => (files.data ? filterFiles(files.data, state.search) : []), [files.data, state.search]);
  return (
    <div className="files-list">
      {/* The sheet's title ("Team files" or "My files") is the list's heading. */}
      <div className="files-list-head">
        <input
          type="search"
          className="files-search"
          aria-label="Search files"
          placeholder="Search files"
          value={state.search}
          onChange={(event) => dispatch({ type: "search", text: event.target.value })}
        />
        <button type="button" className="link-button" onClick={() => dispatch({ type: "newFile" })}>
          New file
        </button>
      </div>
      {files.isPending ? (
        <p className="files-note">Loading…</p>
      ) : files.isError ? (
        <button type="button" className="button" onClick={() => void files.refetch()}>
          Retry loading files
        </button>
      ) : files.data.length === 0 ? (
        <p className="files-note">Add a Markdown document, image or artifact.</p>
      ) : (
        // A team may hold many files: only the rows on screen are rendered.
        <VirtualList
          className="files-scroll"
          label="Files"
          items={shown}
          itemKey={(file) => file.id}
          estimate={40}
          renderItem={(file) => (
            <button type="button" className="files-item" onClick={() => dispatch({ type: "open", file })}>
              <span className="files-path">{file.path}</span>{" "}
              <span className="files-version">v{file.version}</span>
            </button>
          )}
        />
      )}
    </div>
  );
}
