// The flat list of tree entries into nested folders and files.
import type { TreeEntry } from "./types";

export interface TreeNode {
  name: string;
  path: string;
  dir: boolean;
  children: TreeNode[];
}

export function buildTree(entries: ReadonlyArray<TreeEntry>, locale?: string): TreeNode[] {
  const root: TreeNode = { name: "", path: "", dir: true, children: [] };
  const dirs = new Map<string, TreeNode>([["", root]]);
  const files = new Set<string>();

  const dir = (path: string): TreeNode => {
    const known = dirs.get(path);
    if (known) return known;
    const cut = path.lastIndexOf("/");
    const parent = dir(cut < 0 ? "" : path.slice(0, cut));
    const node: TreeNode = { name: path.slice(cut + 1), path, dir: true, children: [] };
    parent.children.push(node);
    dirs.set(path, node);
    return node;
  };

  for (const entry of entries) {
    const path = entry.path.replace(/^\/+/, "").replace(/\/+$/, "");
    if (path === "") continue;
    if (entry.type === "dir") {
      dir(path);
      continue;
    }
    if (files.has(path) || dirs.has(path)) continue;
    files.add(path);
    const cut = path.lastIndexOf("/");
    dir(cut < 0 ? "" : path.slice(0, cut)).children.push({ name: path.slice(cut + 1), path, dir: false, children: [] });
  }

  const collator = new Intl.Collator(locale);
  const sort = (nodes: TreeNode[]): TreeNode[] => {
    nodes.sort((a, b) => (a.dir === b.dir ? collator.compare(a.name, b.name) : a.dir ? -1 : 1));
    for (const node of nodes) if (node.dir) sort(node.children);
    return nodes;
  };
  return sort(root.children);
}

/** The folders that hold `path`, from the top: "a/b/c.txt" gives "a" and "a/b". */
export function ancestorsOf(path: string): string[] {
  const parts = path.split("/").slice(0, -1);
  return parts.map((_, i) => parts.slice(0, i + 1).join("/"));
}
