// The Code view: coding workspaces of the user's bots, their runs, live logs, review and pull
// requests. Runs on the built-in sample when the service has no workspaces API.
import type { CodeProps } from "../core/shell";
import { CodeView } from "./code/CodeView";
import { serviceCodeApi } from "./code/serviceCodeApi";
import "./code/code.css";

const loadSample = () => import("./code/previewCodeApi").then((module) => module.previewCodeApi);

export function Code({ bots }: CodeProps) {
  return <CodeView bots={bots} service={serviceCodeApi} sample={loadSample} />;
}
