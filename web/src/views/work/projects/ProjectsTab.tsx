// The Projects tab: the team file library row, the review history, the projects list and the
// "New project" button kept at the bottom edge while scrolling.
import { useState } from "react";
import { FilesRow } from "../../files";
import type { WorkSpace } from "../workSpace";
import { NewProjectForm } from "./NewProjectForm";
import { PairList } from "./PairList";
import { ProjectList } from "./ProjectList";
import "./projects.css";

export function ProjectsTab({ space }: { space: WorkSpace }) {
  const [creating, setCreating] = useState(false);
  const [history, setHistory] = useState(false);
  return (
    <div className="work-scroll projects-tab">
      <div className="projects-inner">
        <FilesRow teamId={space.teamId} personal={space.personal} />
        <details className="review-history" onToggle={(e) => setHistory(e.currentTarget.open)}>
          <summary>Review history</summary>
          {history && <PairList space={space} />}
        </details>
        <ProjectList space={space} />
      </div>
      <div className="projects-new">
        <button type="button" className="button primary" onClick={() => setCreating(true)}>
          New project
        </button>
      </div>
      {creating && <NewProjectForm space={space} close={() => setCreating(false)} />}
    </div>
  );
}
