// The library row: "Team files" for a shared team, "My files" for the personal team. Opening it
// shows the library sheet.
import { FolderOpen } from "lucide-react";
import { useState } from "react";
import { FilesSheet } from "./FilesSheet";
import "./files.css";

export interface FilesRowProps {
  teamId: string;
  personal: boolean;
}

export function FilesRow({ teamId, personal }: FilesRowProps) {
  const [open, setOpen] = useState(false);
  const title = personal ? "My files" : "Team files";
  return (
    <>
      <button type="button" className="files-row" aria-haspopup="dialog" onClick={() => setOpen(true)}>
        <FolderOpen size={18} aria-hidden="true" />
        <span>{title}</span>
      </button>
      {open && <FilesSheet teamId={teamId} title={title} close={() => setOpen(false)} />}
    </>
  );
}

/** The personal team's id from the inbox record; empty when it has none. */
export function personalTeamId(inbox: unknown): string {
  const id = (inbox as { personal?: { id?: unknown } } | undefined)?.personal?.id;
  return typeof id === "string" ? id : "";
}
