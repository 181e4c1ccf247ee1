import { describe, expect, it } from "vitest";
import { editableFiles, filterThreads, imageOperation, parsePlan, reviewReviewers, startableThreads, type FileVersion, type ProjectThread } from "./projectRules";

const t = (id: string, done = false, working = false, preview: string | null = null): ProjectThread => ({ id, title: id, done, working, preview });

describe("parsePlan", () => {
  const seven = JSON.stringify(["a", "b", "c", "d", "e", "f", "g"]);
  it.each([
    ["seven distinct titles give six", seven, ["a", "b", "c", "d", "e", "f"]],
    ["a 121-unit title gives none", JSON.stringify(["ok", "x".repeat(121)]), null],
    ["a 120-unit title counts before trimming", JSON.stringify([` ${"x".repeat(119)}`]), ["x".repeat(119)]],
    ["a 121-unit title with a space is too long", JSON.stringify([` ${"x".repeat(120)}`]), null],
    ["duplicates appear once, first seen first", JSON.stringify(["Fence", " Beans ", "Fence", "Beans"]), ["Fence", "Beans"]],
    ["a blank title gives none", JSON.stringify(["ok", "  "]), null],
    ["a number in the list gives none", JSON.stringify(["ok", 3]), null],
    ["an object gives none", JSON.stringify({ titles: ["a"] }), null],
    ["unparsable text gives none", "Here is my plan: a, b", null],
    ["an empty list gives none", "[]", null],
    ["no reply gives none", null, null],
  ])("%s", (_name, reply, expected) => {
    expect(parsePlan(reply)).toEqual(expected);
  });
});

describe("threads", () => {
  const threads = [t("done", true), t("w", false, true), t("p", false, false, "started"), t("a"), t("b"), t("c"), t("d"), t("e")];

  it("offers the first three of five startable threads, in the filter's order", () => {
    expect(startableThreads(filterThreads(threads, "all")).map((x) => x.id)).toEqual(["a", "b", "c"]);
    expect(startableThreads(filterThreads(threads, "open").slice(4)).map((x) => x.id)).toEqual(["c", "d", "e"]);
    expect(startableThreads(filterThreads(threads, "completed"))).toEqual([]);
  });

  it.each([
    ["all", 8],
    ["open", 7],
    ["working", 1],
    ["completed", 1],
  ] as const)("filter %s keeps %i", (filter, count) => {
    expect(filterThreads(threads, filter)).toHaveLength(count);
  });
});

describe("imageOperation", () => {
  it.each([
    ['Done.\n{"operation":"rotateLeft"}', "rotateLeft"],
    ['{"operation": "grayscale", "note": {"a": 1}} thanks', "grayscale"],
    ['{"operation":"crop"}', null],
    ['{"operation":"toString"}', null],
    ["[1, 2]", null],
    ["no edit here", null],
    ['} {"operation":"flipHorizontal"', null],
  ])("%s → %s", (reply, op) => {
    expect(imageOperation(reply)).toBe(op);
  });
});

describe("library files a bot may edit", () => {
  it("keeps text up to 12,000 bytes and JPEG or PNG pictures by name", () => {
    const files: FileVersion[] = [
      { id: "1", path: "a.md", version: 1, kind: "text", bytes: 12_000 },
      { id: "2", path: "b.md", version: 1, kind: "text", bytes: 12_001 },
      { id: "3", path: "c.PNG", version: 1, kind: "image", bytes: 9 },
      { id: "4", path: "d.jpeg", version: 1, kind: "image", bytes: 9 },
      { id: "5", path: "e.gif", version: 1, kind: "image", bytes: 9 },
      { id: "6", path: "f.zip", version: 1, kind: "artifact", bytes: 9 },
    ];
    expect(editableFiles(files).map((f) => f.id)).toEqual(["1", "3", "4"]);
  });
});

describe("reviewers", () => {
  it("are this team's active bots shared to collaborate or the user's own builders, never the builder", () => {
    const inbox = {
      agents: [
        { id: "b1", team_id: "t", name: "Mine", owner_user_id: "u" },
        { id: "b2", team_id: "t", name: "Mine too", owner_user_id: "u" },
        { id: "c", team_id: "t", name: "Shared", owner_user_id: "o", shared_access: "collaborate" },
        { id: "p", team_id: "t", name: "Paused", owner_user_id: "o", shared_access: "collaborate", status: "paused" },
        { id: "x", team_id: "t", name: "Chat only", owner_user_id: "o", shared_access: "chat" },
        { id: "y", team_id: "other", name: "Elsewhere", owner_user_id: "o", shared_access: "collaborate" },
      ],
    };
    const builders = inbox.agents.slice(0, 2);
    expect(reviewReviewers(inbox, "t", builders, "b1").map((a) => a.id)).toEqual(["b2", "c"]);
  });
});
