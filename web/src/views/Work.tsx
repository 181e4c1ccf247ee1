// The team work view: the feed, channels and tasks of one team. It is rebuilt from scratch
// whenever the section, the team or the focus id changes.
import type { WorkProps } from "../core/shell";
import { TeamSection } from "./work/feed/TeamSection";
import { TasksSection } from "./work/tasks/TasksSection";
import "./work/work.css";

export function Work(props: WorkProps) {
  if (!props.teamId) return <p className="work-note">Choose a workspace to continue.</p>;
  const key = JSON.stringify([props.section, props.teamId, props.focusId]);
  return props.section === "tasks" ? <TasksSection key={key} {...props} /> : <TeamSection key={key} {...props} />;
}
