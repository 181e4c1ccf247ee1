import { describe, expect, it } from "vitest";
import { ancestorsOf, buildTree, type TreeNode } from "./tree";

const shape = (nodes: TreeNode[]): unknown[] => nodes.map((n) => (n.dir ? { [n.name + "/"]: shape(n.children) } : n.name));

describe("tree building", () => {
  it.each([
    ["a lone deep file creates its folders", [{ path: "a/b/c.txt", type: "file" }], [{ "a/": [{ "b/": ["c.txt"] }] }]],
    [
      "folders come first, then names in collation order",
      [
        { path: "b.txt", type: "file" },
        { path: "A.txt", type: "file" },
        { path: "src", type: "dir" },
        { path: "lib/x", type: "file" },
      ],
      [{ "lib/": ["x"] }, { "src/": [] }, "A.txt", "b.txt"],
    ],
    [
      "leading and trailing slashes go, empty paths are skipped, a folder is made once",
      [
        { path: "/docs/", type: "dir" },
        { path: "docs/a.md", type: "file" },
        { path: "///", type: "file" },
        { path: "docs/a.md", type: "file" },
      ],
      [{ "docs/": ["a.md"] }],
    ],
    ["a folder entry creates its missing ancestors", [{ path: "x/y/z", type: "dir" }], [{ "x/": [{ "y/": [{ "z/": [] }] }] }]],
  ])("%s", (_name, entries, expected) => {
    expect(shape(buildTree(entries, "en"))).toEqual(expected);
  });

  it("keeps full paths on nodes and lists a path's folders", () => {
    const [a] = buildTree([{ path: "a/b/c.txt", type: "file" }]);
    expect(a?.children[0]?.children[0]?.path).toBe("a/b/c.txt");
    expect(ancestorsOf("a/b/c.txt")).toEqual(["a", "a/b"]);
    expect(ancestorsOf("top.txt")).toEqual([]);
  });
});
