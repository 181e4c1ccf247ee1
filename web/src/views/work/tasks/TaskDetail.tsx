// The task detail: creator, leader actions, feedback, checklist, the task's bots, its projects and
// discussion.
import { randomUuid } from "../keeper";
import { TaskProjects } from "../projects/TaskProjects";
import { TaskBotsPanel } from "../taskbots/TaskBotsPanel";
import { useActionRunner } from "../useActionRunner";
import { Checklist } from "./Checklist";
import { Discussion } from "./Discussion";
import { changeTask, deleteTask } from "./taskApi";
import { isDone, type Task } from "./taskRules";

export interface TaskDetailProps {
  task: Task;
  teamId: string;
  userId: string;
  personal: boolean;
  leader: boolean;
  /** The inbox record, for the bots' pictures. */
  inbox: unknown;
  onEdit: (task: Task) => void;
}

export function TaskDetail({ task, teamId, userId, personal, leader, inbox, onEdit }: TaskDetailProps) {
  const runner = useActionRunner(teamId, ["tasks", "taskBots"]);
  const done = isDone(task);
  return (
    <div className="task-detail">
      <p className="task-creator">Created by {task.creator?.name || "Team member"}</p>
      {leader && (
        <div className="button-row">
          <button
            type="button"
            className="button small"
            disabled={runner.busy}
            onClick={() =>
              void runner.run(() =>
                changeTask(task, { completion_status: done ? "pending" : "completed", expected_version: task.version }, randomUuid()),
              )
            }
          >
            {done ? "Mark pending" : "Mark completed"}
          </button>
          <button type="button" className="button small" disabled={runner.busy} onClick={() => onEdit(task)}>
            Edit
          </button>
          <button
            type="button"
            className="button small danger-text"
            disabled={runner.busy}
            onClick={() => runner.confirm("Delete task", "Delete this task and its discussion? This cannot be undone.", () => deleteTask(task, randomUuid()))}
          >
            Delete
          </button>
        </div>
      )}
      {runner.feedback}
      <Checklist task={task} leader={leader} userId={userId} runner={runner} />
      <TaskBotsPanel task={task} space={{ teamId, userId, inbox }} />
      <TaskProjects task={task} />
      <Discussion teamId={teamId} taskId={task.id} personal={personal} />
    </div>
  );
}
