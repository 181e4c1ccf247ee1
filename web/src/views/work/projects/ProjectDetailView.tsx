// The project detail: brief, lead (with "Switch lead"), people, then the threads. Refreshed by
// the active poller while any thread is working.
import type { QueryKey } from "@tanstack/react-query";
import { useCallback } from "react";
import { Avatar } from "../../../core/shell";
import { useActionRunner, type ActionRunner } from "../useActionRunner";
import { useActivePoller } from "../useActivePoller";
import type { WorkSpace } from "../workSpace";
import { useWorkQuery, WorkLoader } from "../WorkLoader";
import { isWorkListKey } from "../workKeys";
import { loadProject, PROJECT_LISTS, projectAction, projectKeys } from "./projectApi";
import { ProjectPeople } from "./ProjectPeople";
import { botLabel, type ProjectDetail } from "./projectRules";
import { ThreadList } from "./ThreadList";

function LeadLine({ space, detail, runner }: { space: WorkSpace; detail: ProjectDetail; runner: ActionRunner }) {
  const { project } = detail;
  const others = space.bots.filter((b) => b.id !== project.lead);
  const presence = project.presence && project.presence !== "unknown" ? project.presence : "Project lead";
  return (
    <div className="project-lead">
      <Avatar name={project.leadName} bot size={32} decorative />
      <span className="project-lead-text">
        <span className="project-lead-name">{project.leadName}</span>
        <span className="task-line">{presence}</span>
      </span>
      {others.length > 0 && (
        <label className="project-switch">
          <span className="visually-hidden">Switch lead</span>
          <select
            aria-label="Switch lead"
            value=""
            disabled={runner.busy}
            onChange={(event) => {
              const bot = others.find((b) => b.id === event.target.value);
              if (!bot) return;
              runner.confirm("Switch lead", `Make ${bot.name} the lead for new work? Existing replies and ongoing work stay in place.`, () =>
                projectAction(space.teamId, { action: "lead", bot: bot.id, room: project.id, version: String(project.leadVersion) }),
              );
            }}
          >
            <option value="">Switch lead</option>
            {others.map((b) => (
              <option key={b.id} value={b.id}>
                {botLabel(b, space.teamId)}
              </option>
            ))}
          </select>
        </label>
      )}
    </div>
  );
}

export function ProjectDetailView({ space, room }: { space: WorkSpace; room: string }) {
  const query = useWorkQuery(projectKeys.project(space.teamId, room), () => loadProject(space.teamId, room));
  const runner = useActionRunner(space.teamId, PROJECT_LISTS);
  const working = query.data?.threads.some((t) => t.working) ?? false;
  const matches = useCallback(
    (key: QueryKey) => isWorkListKey(key, space.teamId, ["project"]) && key[3] === room,
    [space.teamId, room],
  );
  useActivePoller(working, matches);
  return (
    <div className="project-body">
      <WorkLoader query={query}>
        {(detail) => (
          <>
            <p className="project-brief">{detail.project.brief}</p>
            <LeadLine space={space} detail={detail} runner={runner} />
            {!space.personal && <ProjectPeople space={space} detail={detail} runner={runner} />}
            {runner.feedback}
            <ThreadList space={space} detail={detail} />
          </>
        )}
      </WorkLoader>
    </div>
  );
}
