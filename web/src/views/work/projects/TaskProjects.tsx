// The projects linked to one task, inside the task detail, with "New project from task".
import { useState } from "react";
import type { Task } from "../tasks/taskRules";
import { useWorkSpace } from "./workSpaceContext";
import { NewProjectForm } from "./NewProjectForm";
import { ProjectList } from "./ProjectList";
import "./projects.css";

export function TaskProjects({ task }: { task: Task }) {
  const space = useWorkSpace();
  const [open, setOpen] = useState(false);
  const [creating, setCreating] = useState(false);
  if (!space) return null;
  return (
    <details className="task-projects" onToggle={(e) => setOpen(e.currentTarget.open)}>
      <summary>Projects</summary>
      {open && (
        <div className="task-projects-body">
          <button type="button" className="button small" onClick={() => setCreating(true)}>
            New project from task
          </button>
          <ProjectList space={space} taskId={task.id} />
        </div>
      )}
      {creating && <NewProjectForm space={space} task={task} close={() => setCreating(false)} />}
    </details>
  );
}
