// The workspace's files as folders that open and close.
import { useQuery } from "@tanstack/react-query";
import { ChevronDown, ChevronRight, File, Folder } from "lucide-react";
import { useMemo, useState } from "react";
import { codeKeys } from "./codeKeys";
import type { CodeApi } from "./types";
import { ancestorsOf, buildTree, type TreeNode } from "./tree";

export interface FileTreeProps {
  api: CodeApi;
  workspace: string;
  openPath: string | null;
  open: (path: string) => void;
  /** False while the checkout is being made or moved: the files are asked for once it is there. */
  ready: boolean;
}

export function FileTree({ api, workspace, openPath, open, ready }: FileTreeProps) {
  const tree = useQuery({ queryKey: codeKeys.tree(workspace), queryFn: () => api.tree(workspace), enabled: ready });
  const nodes = useMemo(() => buildTree(tree.data ?? []), [tree.data]);
  // Folders the user toggled; others follow the default (top level and the open file's folders open).
  const [toggled, setToggled] = useState<Map<string, boolean>>(new Map());
  const holding = useMemo(() => new Set(openPath ? ancestorsOf(openPath) : []), [openPath]);

  if (tree.isPending) return <p className="code-soft">Loading files…</p>;
  if (tree.isError)
    return (
      <div role="alert">
        <p className="code-error">Couldn’t list files.</p>
        <button type="button" className="code-button" onClick={() => void tree.refetch()}>
          Retry
        </button>
      </div>
    );

  const isOpen = (node: TreeNode, depth: number): boolean =>
    toggled.get(node.path) ?? (depth === 0 || holding.has(node.path));

  const render = (list: TreeNode[], depth: number) => (
    <ul className="code-tree" role={depth === 0 ? "tree" : "group"} aria-label={depth === 0 ? "Files" : undefined}>
      {list.map((node) => {
        const expanded = node.dir && isOpen(node, depth);
        return (
          <li key={node.path} role="treeitem" aria-expanded={node.dir ? expanded : undefined} aria-selected={node.path === openPath}>
            <button
              type="button"
              className={node.path === openPath ? "code-tree-row current" : "code-tree-row"}
              style={{ paddingInlineStart: `${8 + depth * 14}px` }}
              onClick={() =>
                node.dir ? setToggled((t) => new Map(t).set(node.path, !expanded)) : open(node.path)
              }
            >
              {node.dir ? (
                expanded ? <ChevronDown size={14} aria-hidden="true" /> : <ChevronRight size={14} aria-hidden="true" />
              ) : (
                <span className="code-tree-gap" aria-hidden="true" />
              )}
              {node.dir ? <Folder size={14} aria-hidden="true" /> : <File size={14} aria-hidden="true" />}
              <span className="code-tree-name">{node.name}</span>
            </button>
            {expanded && node.children.length > 0 && render(node.children, depth + 1)}
          </li>
        );
      })}
    </ul>
  );

  return render(nodes, 0);
}
