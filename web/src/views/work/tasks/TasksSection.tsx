// The tasks section of the Work view: heading, the "Work view" tabs, then the team members, the
// work space and the task list.
import type { WorkProps } from "../../../core/shell";
import { FilesRow } from "../../files";
import { useTeamMembers } from "../useTeamMembers";
import { WorkLoader } from "../WorkLoader";
import { buildWorkSpace } from "../workSpace";
import { TaskList } from "./TaskList";

export function TasksSection(props: WorkProps) {
  const members = useTeamMembers(props.teamId);
  return (
    <div className="work-view">
      <div className="work-heading">
        <h2>Tasks</h2>
      </div>
      <div className="work-tabs" role="tablist" aria-label="Work view">
        <button type="button" role="tab" aria-selected className="work-tab">
          Tasks
        </button>
      </div>
      <FilesRow teamId={props.teamId} personal={props.personal} />
      <WorkLoader query={members}>
        {(list) => (
          <TaskList
            space={buildWorkSpace(
              { teamId: props.teamId, teamName: props.teamName, userId: props.userId, personal: props.personal, inbox: props.inbox, focusId: props.focusId },
              list,
            )}
          />
        )}
      </WorkLoader>
    </div>
  );
}
