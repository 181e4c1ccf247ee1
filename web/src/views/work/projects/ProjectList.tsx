// The projects list: progress ring, counts, title and lead; a row expands to the project detail,
// or for a shared project whose owner left, to the recovery offer.
import { memo, useCallback, useState } from "react";
import { useActionRunner } from "../useActionRunner";
import type { WorkSpace } from "../workSpace";
import { useWorkQuery, WorkLoader } from "../WorkLoader";
import { loadProjects, projectAction, projectKeys } from "./projectApi";
import { ProjectDetailView } from "./ProjectDetailView";
import { threadWord, type ProjectRoom } from "./projectRules";
import { ProgressRing } from "./ProgressRing";

function Recovery({ space, room }: { space: WorkSpace; room: ProjectRoom }) {
  const runner = useActionRunner(space.teamId, ["projects", "project"]);
  if (!space.leader) return <p className="project-note">A team leader can recover this shared project.</p>;
  return (
    <div className="project-body">
      <button type="button" className="button small" disabled={runner.busy} onClick={() => void runner.run(() => projectAction(space.teamId, { action: "recover", room: room.id }))}>
        Recover shared project
      </button>
      {runner.feedback}
    </div>
  );
}

const ProjectRow = memo(function ProjectRow({ space, room, expanded, onToggle }: { space: WorkSpace; room: ProjectRoom; expanded: boolean; onToggle: (id: string) => void }) {
  return (
    <article className={expanded ? "project-row expanded" : "project-row"}>
      <button type="button" className="project-summary" aria-expanded={expanded} onClick={() => onToggle(room.id)}>
        <span className="project-progress">
          <ProgressRing completed={room.completed} total={room.total} />
          <span className="project-count">
            {room.completed}/{room.total}
          </span>
        </span>
        <span className="task-text">
          <span className="task-description">{room.title}</span>
          <span className="task-line">
            {room.leadName} · {room.total} {threadWord(room.total)}
          </span>
        </span>
      </button>
      {expanded && (room.recoverable ? <Recovery space={space} room={room} /> : <ProjectDetailView space={space} room={room.id} />)}
    </article>
  );
});

export function ProjectList({ space, taskId }: { space: WorkSpace; taskId?: string }) {
  const query = useWorkQuery(projectKeys.projects(space.teamId), () => loadProjects(space.teamId));
  const [expanded, setExpanded] = useState<string | null>(null);
  const toggle = useCallback((id: string) => setExpanded((current) => (current === id ? null : id)), []);
  return (
    <WorkLoader query={query}>
      {(rooms) => {
        const shown = taskId === undefined ? rooms : rooms.filter((r) => r.task === taskId);
        if (shown.length === 0)
          return <p className="work-note inline">{taskId === undefined ? "Give a lead bot a brief and split it into threads." : "No linked projects yet."}</p>;
        return (
          <div className="project-list" role="list" aria-label="Projects">
            {shown.map((room) => (
              <div role="listitem" key={room.id}>
                <ProjectRow space={space} room={room} expanded={expanded === room.id} onToggle={toggle} />
              </div>
            ))}
          </div>
        );
      }}
    </WorkLoader>
  );
}
