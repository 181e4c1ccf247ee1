// The work space of the tasks section, for the project panels inside a task's detail, which the
// task list does not otherwise hand down.
import { createContext, useContext } from "react";
import type { WorkSpace } from "../workSpace";

export const WorkSpaceContext = createContext<WorkSpace | null>(null);

export const useWorkSpace = (): WorkSpace | null => useContext(WorkSpaceContext);
