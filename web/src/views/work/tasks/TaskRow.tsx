// One task of the list: its mark, description and line, expanding to the task detail.
import { CheckCircle2, Circle } from "lucide-react";
import { memo } from "react";
import { TaskDetail, type TaskDetailProps } from "./TaskDetail";
import { isDone, taskLine, type Task } from "./taskRules";

export interface TaskRowProps extends Omit<TaskDetailProps, "task"> {
  task: Task;
  expanded: boolean;
  onToggle: (id: string) => void;
}

export const TaskRow = memo(function TaskRow({ task, expanded, onToggle, ...detail }: TaskRowProps) {
  const done = isDone(task);
  return (
    <article className={expanded ? "task-row expanded" : "task-row"}>
      <button type="button" className="task-summary" aria-expanded={expanded} onClick={() => onToggle(task.id)}>
        {done ? (
          <CheckCircle2 className="task-mark done" size={20} aria-label="Completed" />
        ) : (
          <Circle className="task-mark" size={20} aria-label="Open" />
        )}
        <span className="task-text">
          <span className={done ? "task-description done" : "task-description"}>{task.description}</span>
          <span className="task-line">{taskLine(task)}</span>
        </span>
      </button>
      {expanded && <TaskDetail task={task} {...detail} />}
    </article>
  );
});
