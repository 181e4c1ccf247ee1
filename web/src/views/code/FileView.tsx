// One file of the workspace, read only.
import { useQuery } from "@tanstack/react-query";
import { CodeLines } from "./CodeLines";
import { codeKeys, failureText } from "./codeKeys";
import { languageOf } from "./rules";
import { ViewerHead } from "./ViewerHead";
import type { CodeApi } from "./types";

/** The file's lines: split at line feeds, without a last empty line. */
export function fileLines(content: string): string[] {
  const lines = content.split("\n");
  if (lines.length > 0 && lines.at(-1) === "") lines.pop();
  return lines;
}

export interface FileViewProps {
  api: CodeApi;
  workspace: string;
  path: string;
  back: (() => void) | null;
}

export function FileView({ api, workspace, path, back }: FileViewProps) {
  const file = useQuery({ queryKey: codeKeys.file(workspace, path), queryFn: () => api.file(workspace, path) });
  return (
    <article className="code-viewer" aria-label={path}>
      <ViewerHead title={path} back={back}>
        {file.data && <span className="code-soft">{file.data.truncated ? "First 2,000 lines · Read only" : "Read only"}</span>}
      </ViewerHead>
      {file.isPending ? (
        <p className="code-soft">Opening {path}…</p>
      ) : file.isError ? (
        <p className="code-error" role="alert">
          {failureText(file.error, "Couldn’t open this file.")}
        </p>
      ) : (
        <CodeLines lines={fileLines(file.data.content)} language={languageOf(path)} />
      )}
    </article>
  );
}
