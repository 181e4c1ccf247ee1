// The task bots panel inside a task's detail: the people (lead and helpers), joining and leaving,
// the start action, the live turns with their controls and the turn history. It polls every 1.8 s
// while the run is busy and every 15 s otherwise, and disables itself while the task list and the
// record describe different task versions.
import { useMemo } from "react";
import type { InboxAgent, InboxRecord } from "../../../core/inbox";
import { useActionRunner } from "../useActionRunner";
import { useActivePoller } from "../useActivePoller";
import { useWorkQuery, WorkLoader } from "../WorkLoader";
import { isWorkListKey, workKey } from "../workKeys";
import type { WorkSpace } from "../workSpace";
import { BotPeople } from "./BotPeople";
import { LiveControls } from "./LiveControls";
import { loadTaskBots, startTaskWork } from "./taskBotApi";
import { BUSY_REFRESH_MS, busyRun, IDLE_REFRESH_MS, isStale, startAction, startHint, startLabel, type TaskBotsRecord } from "./taskBotRules";
import { TurnHistory } from "./TurnHistory";
import "./taskBots.css";

export interface TaskBotsPanelProps {
  task: { id: string; version: number };
  space: Pick<WorkSpace, "teamId" | "userId" | "inbox">;
}

/** Bot pictures by bot id, from the inbox agents. */
export function agentAvatars(inbox: unknown): Map<string, string | null> {
  const agents = ((inbox ?? {}) as Partial<InboxRecord>).agents;
  const out = new Map<string, string | null>();
  if (Array.isArray(agents)) for (const a of agents as InboxAgent[]) if (a && typeof a.id === "string") out.set(a.id, a.avatar ?? null);
  return out;
}

function Panel({ record, task, space }: { record: TaskBotsRecord } & TaskBotsPanelProps) {
  const runner = useActionRunner(space.teamId, ["taskBots", "tasks"]);
  const avatars = useMemo(() => agentAvatars(space.inbox), [space.inbox]);
  const stale = isStale(task.version, record);
  const disabled = stale || runner.busy;
  const start = startAction(record);
  return (
    <>
      <BotPeople record={record} taskId={task.id} userId={space.userId} avatars={avatars} disabled={disabled} runner={runner} />
      {start && (
        <div className="taskbots-start">
          <button
            type="button"
            className="button primary small"
            disabled={disabled || busyRun(record)}
            onClick={() => void runner.run(() => startTaskWork(task.id, start))}
          >
            {startLabel(record, start, space.userId)}
          </button>
          <p className="taskbots-hint">{startHint(record, start)}</p>
        </div>
      )}
      {runner.feedback}
      <LiveControls
        key={`${space.userId}\u0000${task.id}`}
        record={record}
        taskId={task.id}
        teamId={space.teamId}
        avatars={avatars}
        disabled={disabled}
      />
      <TurnHistory record={record} />
    </>
  );
}

export function TaskBotsPanel({ task, space }: TaskBotsPanelProps) {
  const key = workKey(space.teamId, "taskBots", task.id);
  const query = useWorkQuery(key, () => loadTaskBots(task.id));
  const busy = query.data !== undefined && busyRun(query.data);
  useActivePoller(
    true,
    (k) => isWorkListKey(k, space.teamId, ["taskBots"]) && k[3] === task.id,
    busy ? BUSY_REFRESH_MS : IDLE_REFRESH_MS,
  );
  return (
    <section className="taskbots" aria-label="Task bots">
      <h3 className="taskbots-title">Bots</h3>
      <WorkLoader query={query}>{(record) => <Panel record={record} task={task} space={space} />}</WorkLoader>
    </section>
  );
}
