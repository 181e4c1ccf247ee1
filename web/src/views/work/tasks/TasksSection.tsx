// The tasks section of the Work view: heading, the "Work view" tabs (Projects and Tasks), then the
// team members, the work space and the chosen tab.
import { useState } from "react";
import type { WorkProps } from "../../../core/shell";
import { ProjectsTab } from "../projects/ProjectsTab";
import { WorkSpaceContext } from "../projects/workSpaceContext";
import { useTeamMembers } from "../useTeamMembers";
import { WorkLoader } from "../WorkLoader";
import { buildWorkSpace } from "../workSpace";
import { TaskList } from "./TaskList";

type Tab = "projects" | "tasks";

export function TasksSection(props: WorkProps) {
  const members = useTeamMembers(props.teamId);
  const [tab, setTab] = useState<Tab>(props.focusId ? "tasks" : "projects");
  return (
    <div className="work-view">
      <div className="work-heading">
        <h2>Tasks</h2>
      </div>
      <div className="work-tabs" role="tablist" aria-label="Work view">
        {(["projects", "tasks"] as const).map((t) => (
          <button key={t} type="button" role="tab" aria-selected={tab === t} className="work-tab" onClick={() => setTab(t)}>
            {t === "projects" ? "Projects" : "Tasks"}
          </button>
        ))}
      </div>
      <WorkLoader query={members}>
        {(list) => {
          const space = buildWorkSpace(
            { teamId: props.teamId, teamName: props.teamName, userId: props.userId, personal: props.personal, inbox: props.inbox, focusId: props.focusId },
            list,
          );
          return <WorkSpaceContext.Provider value={space}>{tab === "projects" ? <ProjectsTab space={space} /> : <TaskList space={space} />}</WorkSpaceContext.Provider>;
        }}
      </WorkLoader>
    </div>
  );
}
