import { describe, expect, it } from "vitest";
import { parseDiff } from "./diff";

describe("diff parsing", () => {
  it("numbers rows from the hunk headers and counts added and removed rows", () => {
    const diff = [
      "diff --git a/f.ts b/f.ts",
      "--- a/f.ts",
      "+++ b/f.ts",
      "@@ -10,3 +10,4 @@ function f() {",
      " keep",
      "-old",
      "+new",
      "+more",
      " end",
      "@@ -40 +41 @@",
      "-x",
      "+y",
    ].join("\n");
    const parsed = parseDiff(diff);
    expect(parsed.added).toBe(3);
    expect(parsed.removed).toBe(2);
    expect(parsed.hunks.map((h) => h.header)).toEqual(["@@ -10,3 +10,4 @@ function f() {", "@@ -40 +41 @@"]);
    expect(parsed.hunks[0]?.lines).toEqual([
      { kind: "ctx", text: "keep", old: 10, new: 10 },
      { kind: "del", text: "old", old: 11 },
      { kind: "add", text: "new", new: 11 },
      { kind: "add", text: "more", new: 12 },
      { kind: "ctx", text: "end", old: 12, new: 13 },
    ]);
    expect(parsed.hunks[1]?.lines).toEqual([
      { kind: "del", text: "x", old: 40 },
      { kind: "add", text: "y", new: 41 },
    ]);
  });

  it.each([
    ["a trailing empty context row is dropped", "@@ -1,2 +1,2 @@\n a\n-b\n+c\n", [["ctx", "a"], ["del", "b"], ["add", "c"]]],
    ["an empty line inside a hunk is context", "@@ -1,3 +1,3 @@\n a\n\n b", [["ctx", "a"], ["ctx", ""], ["ctx", "b"]]],
    ["the no-newline marker is skipped", "@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+b", [["del", "a"], ["add", "b"]]],
    ["CRLF lines are read as LF lines", "@@ -1 +1 @@\r\n-a\r\n+b\r\n", [["del", "a"], ["add", "b"]]],
    ["lines before the first hunk and unknown lines are skipped", "+++ b/x\n-nope\n@@ -1 +1 @@\n?odd\n+b", [["add", "b"]]],
  ])("%s", (_name, text, rows) => {
    const lines = parseDiff(text).hunks.flatMap((h) => h.lines.map((l) => [l.kind, l.text]));
    expect(lines).toEqual(rows);
  });

  it("a text without hunks has no rows", () => {
    expect(parseDiff("Binary files differ")).toEqual({ hunks: [], added: 0, removed: 0 });
  });
});
