// A task's checklist: one box per person and per bot assigned.
import { randomUuid } from "../keeper";
import type { ActionRunner } from "../useActionRunner";
import { tickItem } from "./taskApi";
import { mayTick, type Task } from "./taskRules";

export function Checklist({ task, leader, userId, runner }: { task: Task; leader: boolean; userId: string; runner: ActionRunner }) {
  if (task.assignees.length === 0 && task.agent_assignees.length === 0) return null;
  const tick = (kind: "person" | "bot", id: string, completed: boolean) =>
    void runner.run(() => tickItem(task, kind, id, !completed, randomUuid()));
  return (
    <ul className="task-checklist" aria-label="Checklist">
      {task.assignees.map((a) => (
        <li key={`p-${a.user_id}`}>
          <label className="check-row">
            <input
              type="checkbox"
              checked={a.completed}
              disabled={runner.busy || !mayTick(leader, userId, { kind: "person", id: a.user_id })}
              onChange={() => tick("person", a.user_id, a.completed)}
            />
            {a.profile?.name || "Team member"}
          </label>
        </li>
      ))}
      {task.agent_assignees.map((a) => (
        <li key={`b-${a.agent_id}`}>
          <label className="check-row">
            <input
              type="checkbox"
              checked={a.completed}
              disabled={runner.busy || !mayTick(leader, userId, { kind: "bot", id: a.agent_id })}
              onChange={() => tick("bot", a.agent_id, a.completed)}
            />
            {a.agent?.name || "Bot"}
            <span className="check-note">Bot checklist</span>
          </label>
        </li>
      ))}
    </ul>
  );
}
