// Writing in an open thread: the recipient (no bot or one of the user's bots), an optional library
// file for the bot to edit, and the message. It sends "say", "ask" or "edit".
import { useEffect, useRef, useState } from "react";
import { useActionRunner } from "../useActionRunner";
import type { WorkSpace } from "../workSpace";
import { useWorkQuery } from "../WorkLoader";
import { loadFiles, PROJECT_LISTS, projectAction, projectKeys } from "./projectApi";
import { botLabel, editableFiles, MESSAGE_UNITS, type ProjectDetail, type ProjectThread } from "./projectRules";

export function ThreadComposer({ space, detail, thread }: { space: WorkSpace; detail: ProjectDetail; thread: ProjectThread }) {
  const { project } = detail;
  const runner = useActionRunner(space.teamId, PROJECT_LISTS);
  const own = (id: string) => space.bots.some((b) => b.id === id);
  const [bot, setBot] = useState(() => (own(project.lead) ? project.lead : ""));
  const [fileId, setFileId] = useState("");
  const [text, setText] = useState("");
  const [touched, setTouched] = useState(false);
  const lead = useRef(project.lead);

  // The picker follows a lead switch while it still shows the old lead and nothing was typed or
  // chosen; it runs on a lead change only.
  useEffect(() => {
    const previous = lead.current;
    lead.current = project.lead;
    if (previous === project.lead || touched || text !== "" || bot !== previous) return;
    setBot(project.canLead && own(project.lead) ? project.lead : "");
  }, [project.lead]);

  const files = useWorkQuery(projectKeys.files(space.teamId), () => loadFiles(space.teamId), { enabled: bot !== "" });
  const choices = editableFiles(files.data ?? []);
  const file = choices.find((f) => f.id === fileId);
  const canSend = text.trim() !== "" && !thread.working && !runner.busy && (bot === "" || own(bot));

  return (
    <form
      className="thread-composer"
      onSubmit={(event) => {
        event.preventDefault();
        if (!canSend) return;
        const base = { room: project.id, thread: thread.id, text: text.trim() };
        const body = bot === "" ? { action: "say", ...base } : file ? { action: "edit", ...base, bot, file: file.id } : { action: "ask", ...base, bot };
        void runner.run(
          () => projectAction(space.teamId, body),
          () => {
            setText("");
            setFileId("");
          },
        );
      }}
    >
      <div className="field-row">
        <label className="field">
          Message recipient
          <select
            value={bot}
            onChange={(e) => {
              setBot(e.target.value);
              setFileId("");
              setTouched(true);
            }}
          >
            <option value="">Post without a bot</option>
            {space.bots.map((b) => (
              <option key={b.id} value={b.id}>
                {botLabel(b, space.teamId)}
              </option>
            ))}
          </select>
        </label>
        {bot !== "" && (
          <label className="field">
            Edit file with bot
            <select
              value={fileId}
              onChange={(e) => {
                setFileId(e.target.value);
                setTouched(true);
              }}
            >
              <option value="">No file</option>
              {choices.map((f) => (
                <option key={f.id} value={f.id}>
                  {f.path}
                </option>
              ))}
            </select>
          </label>
        )}
      </div>
      {file && (
        <p className="field-hint">
          {file.path} · version {file.version}.{" "}
          {file.kind === "image" ? "Ask to rotate, flip horizontally or make grayscale. The bot receives no pixels." : "Review the proposed edit before saving."}
        </p>
      )}
      {bot !== "" && <p className="field-hint">Uses your AI. Everyone in this project can see the reply.</p>}
      <label className="field">
        <span className="visually-hidden">Message this thread</span>
        <textarea
          aria-label="Message this thread"
          rows={3}
          maxLength={MESSAGE_UNITS}
          placeholder={bot !== "" ? "Ask a bot" : undefined}
          value={text}
          onChange={(e) => {
            setText(e.target.value);
            setTouched(true);
          }}
        />
      </label>
      {runner.feedback}
      <div className="button-row end">
        <button type="submit" className="button primary small" disabled={!canSend}>
          Send message
        </button>
      </div>
    </form>
  );
}
