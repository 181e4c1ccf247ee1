// The task editor for team leaders: "New task" or "Edit task".
import { useRef, useState } from "react";
import { SheetDialog } from "../../../core/shell";
import { IdempotencyKeeper } from "../keeper";
import type { TeamMember } from "../members";
import { useActionRunner } from "../useActionRunner";
import { useWorkQuery, WorkLoader } from "../WorkLoader";
import { workKey } from "../workKeys";
import { changeTask, createTask, loadEditorOptions, type EditorOptions } from "./taskApi";
import { DESCRIPTION_LIMIT, editorBody, initialForm, leadOptions, priorityLabel, PRIORITIES, type EditorForm, type Task } from "./taskRules";

export interface TaskEditorProps {
  teamId: string;
  task: Task | null;
  members: TeamMember[];
  close: () => void;
}

function toggle(list: string[], id: string): string[] {
  return list.includes(id) ? list.filter((x) => x !== id) : [...list, id];
}

function EditorFields({ teamId, task, members, close, options }: TaskEditorProps & { options: EditorOptions }) {
  const runner = useActionRunner(teamId, ["tasks", "taskBots"]);
  const keeper = useRef(new IdempotencyKeeper());
  const [form, setForm] = useState<EditorForm>(() => initialForm(task));
  const set = <K extends keyof EditorForm>(name: K, value: EditorForm[K]) => setForm((f) => ({ ...f, [name]: value }));
  const blank = form.description.trim() === "";

  const save = () => {
    if (runner.busy || blank) return;
    const body = editorBody(form, task, { people: members.map((m) => m.id), bots: options.teamBots.map((b) => b.id) });
    const request = task ? { ...body, expected_version: task.version } : body;
    const id = keeper.current.idFor(request);
    void runner.run(() => (task ? changeTask(task, request, id) : createTask(teamId, body, id)), close);
  };

  return (
    <form
      className="sheet-form task-editor"
      onSubmit={(event) => {
        event.preventDefault();
        save();
      }}
    >
      <label className="field">
        Description
        <textarea
          required
          rows={3}
          maxLength={DESCRIPTION_LIMIT}
          value={form.description}
          onChange={(event) => set("description", event.target.value)}
          autoFocus
        />
      </label>
      <label className="field">
        Lead bot
        <select value={form.leadId} onChange={(event) => set("leadId", event.target.value)}>
          {leadOptions(options.candidates, task).map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </select>
      </label>
      {form.leadId !== "" && <p className="field-hint">Anyone assigned can ask the lead and add their own bot. Your chats stay private.</p>}
      <div className="field-row">
        <label className="field">
          Priority
          <select value={form.priority} onChange={(event) => set("priority", event.target.value)}>
            {PRIORITIES.map((p) => (
              <option key={p} value={p}>
                {priorityLabel(p)}
              </option>
            ))}
          </select>
        </label>
        <label className="field">
          Due
          <input type="datetime-local" value={form.due} onChange={(event) => set("due", event.target.value)} />
        </label>
      </div>
      <fieldset className="field-group">
        <legend>Assign people</legend>
        {members.map((m) => (
          <label key={m.id} className="check-row">
            <input type="checkbox" checked={form.people.includes(m.id)} onChange={() => set("people", toggle(form.people, m.id))} />
            {m.name}
          </label>
        ))}
      </fieldset>
      {options.teamBots.length > 0 && (
        <fieldset className="field-group">
          <legend>Bot checklist</legend>
          <p className="field-hint">Track responsibilities here. Start work from the task thread.</p>
          {options.teamBots.map((b) => (
            <label key={b.id} className="check-row">
              <input type="checkbox" checked={form.bots.includes(b.id)} onChange={() => set("bots", toggle(form.bots, b.id))} />
              {b.name}
            </label>
          ))}
        </fieldset>
      )}
      {runner.feedback}
      <div className="button-row end">
        <button type="submit" className="button primary" disabled={runner.busy || blank}>
          {task ? "Save changes" : "Create task"}
        </button>
      </div>
    </form>
  );
}

export function TaskEditor(props: TaskEditorProps) {
  const options = useWorkQuery(workKey(props.teamId, "options"), () => loadEditorOptions(props.teamId));
  return (
    <SheetDialog title={props.task ? "Edit task" : "New task"} close={props.close}>
      <WorkLoader query={options}>{(loaded) => <EditorFields {...props} options={loaded} />}</WorkLoader>
    </SheetDialog>
  );
}
