// Who can access a project: a count and whether it is shared; inside, the owner sees every team
// member with "Invite" or "Remove", others see the members with access.
import type { ActionRunner } from "../useActionRunner";
import type { WorkSpace } from "../workSpace";
import { projectAction } from "./projectApi";
import type { ProjectDetail } from "./projectRules";

export function ProjectPeople({ space, detail, runner }: { space: WorkSpace; detail: ProjectDetail; runner: ActionRunner }) {
  const { project, people } = detail;
  const count = people.length;
  const manage = project.canManage;
  const shown = manage ? space.members : space.members.filter((m) => people.includes(m.id));
  return (
    <details className="project-people">
      <summary>
        {count} {count === 1 ? "person" : "people"} · {project.shared ? "Shared project" : "Private project"}
      </summary>
      {manage && <p className="field-hint">Inviting someone shares the full project history. Team leaders can recover shared projects if you leave.</p>}
      <ul className="people-list">
        {shown.map((m) => {
          const inside = people.includes(m.id);
          const offer = manage && m.id !== project.owner && m.id !== space.userId;
          return (
            <li key={m.id} className="people-row">
              <span>{m.name}</span>
              {offer &&
                (inside ? (
                  <button
                    type="button"
                    className="button small"
                    disabled={runner.busy}
                    onClick={() =>
                      runner.confirm("Remove access", `Remove ${m.name} from this project?`, () =>
                        projectAction(space.teamId, { action: "remove", room: project.id, user: m.id }),
                      )
                    }
                  >
                    Remove
                  </button>
                ) : (
                  <button
                    type="button"
                    className="button small"
                    disabled={runner.busy}
                    onClick={() =>
                      runner.confirm("Share project", `Share this project and its full history with ${m.name}?`, () =>
                        projectAction(space.teamId, { action: "invite", room: project.id, user: m.id }),
                      )
                    }
                  >
                    Invite
                  </button>
                ))}
            </li>
          );
        })}
      </ul>
    </details>
  );
}
