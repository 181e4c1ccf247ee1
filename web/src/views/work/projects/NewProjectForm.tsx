// The new project form: name, brief and lead bot; from a task the name and brief are prefilled
// and the lead defaults to the task's lead when it is one of the user's bots.
import { useState } from "react";
import { SheetDialog } from "../../../core/shell";
import type { Task } from "../tasks/taskRules";
import { useActionRunner } from "../useActionRunner";
import type { WorkSpace } from "../workSpace";
import { projectAction } from "./projectApi";
import { botLabel, PROJECT_BRIEF_UNITS, PROJECT_NAME_UNITS } from "./projectRules";

export interface NewProjectFormProps {
  space: WorkSpace;
  task?: Task;
  close: () => void;
}

export function NewProjectForm({ space, task, close }: NewProjectFormProps) {
  const runner = useActionRunner(space.teamId, ["projects"]);
  const [name, setName] = useState(() => (task ? task.description.slice(0, 60) : ""));
  const [brief, setBrief] = useState(() => (task ? task.description.slice(0, PROJECT_BRIEF_UNITS) : ""));
  const [bot, setBot] = useState(() => {
    const lead = task?.lead_agent_id;
    return lead && space.bots.some((b) => b.id === lead) ? lead : (space.bots[0]?.id ?? "");
  });
  const valid = name.trim() !== "" && brief.trim() !== "" && space.bots.some((b) => b.id === bot);
  return (
    <SheetDialog title="New project" close={close}>
      <form
        className="sheet-form"
        onSubmit={(event) => {
          event.preventDefault();
          if (!valid) return;
          const body: Record<string, unknown> = { action: "create", title: name.trim(), text: brief.trim(), bot };
          if (task) body.task = task.id;
          void runner.run(() => projectAction(space.teamId, body), close);
        }}
      >
        <label className="field">
          Project name
          <input required maxLength={PROJECT_NAME_UNITS} value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        <label className="field">
          What should we accomplish?
          <textarea required rows={5} maxLength={PROJECT_BRIEF_UNITS} value={brief} onChange={(e) => setBrief(e.target.value)} />
        </label>
        {space.bots.length === 0 ? (
          <p className="field-hint">Create a bot in Messages to lead this project.</p>
        ) : (
          <label className="field">
            Lead bot
            <select value={bot} onChange={(e) => setBot(e.target.value)}>
              {space.bots.map((b) => (
                <option key={b.id} value={b.id}>
                  {botLabel(b, space.teamId)}
                </option>
              ))}
            </select>
          </label>
        )}
        <p className="field-hint">
          {space.personal
            ? "Only you can access this project."
            : "Inviting someone shares the project. Leaders can recover it if you leave. Your bot’s private chats stay private."}
        </p>
        {runner.feedback}
        <div className="button-row end">
          <button type="submit" className="button primary" disabled={!valid || runner.busy}>
            Create project
          </button>
        </div>
      </form>
    </SheetDialog>
  );
}
