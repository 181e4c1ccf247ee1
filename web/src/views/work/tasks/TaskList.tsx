// The task list: filter, "New task" for leaders, the ordered rows (only those on screen rendered)
// and the editor.
import { useCallback, useMemo, useState } from "react";
import { VirtualList } from "../VirtualList";
import type { WorkSpace } from "../workSpace";
import { useWorkQuery, WorkLoader } from "../WorkLoader";
import { workKey } from "../workKeys";
import { loadTasks } from "./taskApi";
import { TaskEditor } from "./TaskEditor";
import { TaskRow } from "./TaskRow";
import { visibleTasks, type Task, type TaskFilter } from "./taskRules";

const FILTERS: Array<{ id: TaskFilter; label: string }> = [
  { id: "all", label: "All" },
  { id: "assigned", label: "Assigned" },
  { id: "created", label: "Created" },
];

function Rows({ tasks, space, filter, onEdit }: { tasks: Task[]; space: WorkSpace; filter: TaskFilter; onEdit: (task: Task) => void }) {
  const shown = useMemo(() => visibleTasks(tasks, filter, space.userId), [tasks, filter, space.userId]);
  const [expanded, setExpanded] = useState<string | null>(space.focusId);
  const toggle = useCallback((id: string) => setExpanded((current) => (current === id ? null : id)), []);
  const scrollTo = useMemo(() => (space.focusId ? { key: space.focusId, align: "center" as const } : null), [space.focusId]);
  const missing = space.focusId !== null && !tasks.some((t) => t.id === space.focusId);
  return (
    <>
      {missing && <p className="work-note inline">That task is no longer in the list.</p>}
      {shown.length === 0 ? (
        <p className="work-note">No tasks here yet.</p>
      ) : (
        <VirtualList
          items={shown}
          itemKey={(t) => t.id}
          estimate={64}
          scrollTo={scrollTo}
          className="task-list"
          label="Tasks"
          renderItem={(task) => (
            <TaskRow
              task={task}
              expanded={expanded === task.id}
              onToggle={toggle}
              teamId={space.teamId}
              userId={space.userId}
              personal={space.personal}
              leader={space.leader}
              inbox={space.inbox}
              onEdit={onEdit}
            />
          )}
        />
      )}
    </>
  );
}

export function TaskList({ space }: { space: WorkSpace }) {
  const [filter, setFilter] = useState<TaskFilter>("all");
  const [editing, setEditing] = useState<Task | "new" | null>(null);
  const tasks = useWorkQuery(workKey(space.teamId, "tasks"), () => loadTasks(space.teamId));
  const onEdit = useCallback((task: Task) => setEditing(task), []);
  return (
    <>
      <div className="task-toolbar">
        <div className="segmented" role="radiogroup" aria-label="Task filter">
          {FILTERS.map((f) => (
            <button key={f.id} type="button" role="radio" aria-checked={filter === f.id} className="segment" onClick={() => setFilter(f.id)}>
              {f.label}
            </button>
          ))}
        </div>
        {space.leader && (
          <button type="button" className="button primary small" onClick={() => setEditing("new")}>
            New task
          </button>
        )}
      </div>
      <WorkLoader query={tasks}>{(list) => <Rows tasks={list} space={space} filter={filter} onEdit={onEdit} />}</WorkLoader>
      {editing !== null && (
        <TaskEditor
          teamId={space.teamId}
          task={editing === "new" ? null : (tasks.data?.find((t) => t.id === editing.id) ?? editing)}
          members={space.members}
          close={() => setEditing(null)}
        />
      )}
    </>
  );
}
