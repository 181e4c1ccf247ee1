// The threads of a project: the project chat first, then the filtered ordinary threads, the start
// button for the first three startable ones, and the "New thread" field.
import { CheckCircle2, Circle, MessagesSquare } from "lucide-react";
import { useState } from "react";
import { useActionRunner } from "../useActionRunner";
import type { WorkSpace } from "../workSpace";
import { PROJECT_LISTS, projectAction, startThreads } from "./projectApi";
import {
  filterThreads,
  isProjectChat,
  MAX_ORDINARY_THREADS,
  startableThreads,
  THREAD_FILTERS,
  THREAD_TITLE_UNITS,
  threadWord,
  type ProjectDetail,
  type ProjectThread,
  type ThreadFilter,
} from "./projectRules";
import { ThreadDetail } from "./ThreadDetail";

function threadLine(thread: ProjectThread, chat: boolean): string {
  if (thread.working) return "Working…";
  if (thread.preview) return thread.preview;
  if (chat) return "Plan threads or ask for an update";
  return thread.done ? "Done" : "Open";
}

function ThreadRow({ space, detail, thread, expanded, toggle }: { space: WorkSpace; detail: ProjectDetail; thread: ProjectThread; expanded: boolean; toggle: (id: string) => void }) {
  const chat = isProjectChat(thread, detail.project.id);
  const Icon = chat ? MessagesSquare : thread.done ? CheckCircle2 : Circle;
  return (
    <li className={expanded ? "thread-row expanded" : "thread-row"}>
      <button type="button" className="thread-summary" aria-expanded={expanded} onClick={() => toggle(thread.id)}>
        <Icon size={18} className={thread.done ? "task-mark done" : "task-mark"} aria-hidden="true" />
        <span className="task-text">
          <span className="thread-title">{chat ? "Project chat" : thread.title}</span>
          <span className="task-line">{threadLine(thread, chat)}</span>
        </span>
      </button>
      {expanded && <ThreadDetail space={space} detail={detail} thread={thread} />}
    </li>
  );
}

export function ThreadList({ space, detail }: { space: WorkSpace; detail: ProjectDetail }) {
  const runner = useActionRunner(space.teamId, PROJECT_LISTS);
  const [filter, setFilter] = useState<ThreadFilter>("all");
  const [expanded, setExpanded] = useState<string | null>(null);
  const [title, setTitle] = useState("");
  const { project } = detail;
  const chat = detail.threads.find((t) => isProjectChat(t, project.id));
  const ordinary = detail.threads.filter((t) => !isProjectChat(t, project.id));
  const shown = filterThreads(ordinary, filter);
  const startable = project.canLead ? startableThreads(shown) : [];
  const doneCount = ordinary.filter((t) => t.done).length;
  const steer = project.canManage || project.canLead;
  const toggle = (id: string) => setExpanded((current) => (current === id ? null : id));
  const n = startable.length;
  return (
    <section className="project-threads" aria-label="Threads">
      <div className="thread-toolbar">
        <label className="field inline">
          Threads
          <select value={filter} onChange={(e) => setFilter(e.target.value as ThreadFilter)}>
            {THREAD_FILTERS.map((f) => (
              <option key={f.id} value={f.id}>
                {f.label}
              </option>
            ))}
          </select>
        </label>
        <span className="task-line">
          {doneCount} of {ordinary.length} done
        </span>
        {n > 0 && (
          <button
            type="button"
            className="button small primary"
            disabled={runner.busy}
            onClick={() =>
              runner.confirm("Start work", `${project.leadName} will start ${n} new ${threadWord(n)} using your AI connection.`, () =>
                startThreads(space.teamId, detail, startable),
              )
            }
          >
            Start {n} new {threadWord(n)}
          </button>
        )}
      </div>
      {runner.feedback}
      <ul className="thread-list">
        {chat && <ThreadRow space={space} detail={detail} thread={chat} expanded={expanded === chat.id} toggle={toggle} />}
        {shown.map((t) => (
          <ThreadRow key={t.id} space={space} detail={detail} thread={t} expanded={expanded === t.id} toggle={toggle} />
        ))}
      </ul>
      {shown.length === 0 && <p className="project-note">{ordinary.length > 0 ? "No matching threads." : "No threads yet."}</p>}
      {steer && ordinary.length < MAX_ORDINARY_THREADS && (
        <form
          className="thread-add"
          onSubmit={(event) => {
            event.preventDefault();
            const text = title.trim();
            if (!text) return;
            void runner.run(
              () => projectAction(space.teamId, { action: "thread", room: project.id, title: text }),
              () => {
                setTitle("");
                setFilter("all");
              },
            );
          }}
        >
          <input aria-label="New thread" placeholder="New thread" maxLength={THREAD_TITLE_UNITS} value={title} onChange={(e) => setTitle(e.target.value)} />
          <button type="submit" className="button small" disabled={runner.busy || title.trim() === ""}>
            Add thread
          </button>
        </form>
      )}
    </section>
  );
}

