import { describe, expect, it } from "vitest";
import { compareTasks, editorBody, initialForm, leadOptions, mayTick, taskLine, toLocalInput, visibleTasks, type Task } from "./taskRules";

function task(id: string, fields: Partial<Task> = {}): Task {
  return {
    id,
    version: 1,
    description: id,
    priority: "medium",
    due_date: null,
    completion_status: "pending",
    created_by: "me",
    created_at: "2026-01-01T00:00:00.000Z",
    lead_agent_id: null,
    lead_agent_name: null,
    comments_count: 0,
    assignees: [],
    agent_assignees: [],
    ...fields,
  };
}

describe("task order", () => {
  it("puts open before completed, then higher priority, then newer first", () => {
    const list = [
      task("done-urgent", { priority: "urgent", completion_status: "completed" }),
      task("open-low", { priority: "low" }),
      task("old-high", { priority: "high", created_at: "2026-01-01T00:00:00.000Z" }),
      task("new-high", { priority: "high", created_at: "2026-01-02T00:00:00.000Z" }),
      task("open-urgent", { priority: "urgent" }),
      task("done-low", { priority: "low", completion_status: "completed" }),
    ];
    expect([...list].sort(compareTasks).map((t) => t.id)).toEqual(["open-urgent", "new-high", "old-high", "open-low", "done-urgent", "done-low"]);
    expect(visibleTasks(list, "all", "me")).toEqual([...list].sort(compareTasks));
  });

  it("filters by assignee and creator", () => {
    const list = [
      task("mine", { created_by: "me" }),
      task("theirs", { created_by: "them", assignees: [{ user_id: "me", completed: false }] }),
      task("other", { created_by: "them" }),
    ];
    expect(visibleTasks(list, "all", "me").map((t) => t.id)).toEqual(["mine", "theirs", "other"]);
    expect(visibleTasks(list, "assigned", "me").map((t) => t.id)).toEqual(["theirs"]);
    expect(visibleTasks(list, "created", "me").map((t) => t.id)).toEqual(["mine"]);
  });
});

describe("task row line", () => {
  it.each([
    [{}, "Medium priority"],
    [{ priority: "urgent", comments_count: 1 }, "Urgent priority · 1 reply"],
    [{ lead_agent_id: "b", lead_agent_name: "Atlas", comments_count: 2 }, "Medium priority · Led by Atlas · 2 replies"],
    [{ due_date: "not a date" }, "Medium priority · Due "],
  ])("%j → %s", (fields, line) => {
    expect(taskLine(task("t", fields))).toBe(line);
  });
});

describe("editor body", () => {
  const stored = task("t", {
    priority: "high",
    due_date: "2026-05-01T17:30:45.000Z",
    lead_agent_id: "lead-1",
    lead_agent_name: "Atlas",
    assignees: [
      { user_id: "zed", completed: false },
      { user_id: "amy", completed: true },
    ],
    agent_assignees: [{ agent_id: "b2", completed: false }],
  });

  it("keeps an untouched Due exactly, seconds included, and leaves an unchanged lead out", () => {
    const body = editorBody({ ...initialForm(stored), description: "  Renamed  " }, stored);
    expect(body).toEqual({
      description: "Renamed",
      priority: "high",
      due_date: "2026-05-01T17:30:45.000Z",
      assignee_ids: ["amy", "zed"],
      agent_assignee_ids: ["b2"],
    });
    expect("lead_agent_id" in body).toBe(false);
  });

  it("sends a changed Due as UTC, an emptied one as null, and a changed lead", () => {
    const form = initialForm(stored);
    const moved = editorBody({ ...form, due: "2026-05-02T09:15", leadId: "" }, stored);
    expect(moved.due_date).toBe(new Date("2026-05-02T09:15").toISOString());
    expect(moved.lead_agent_id).toBeNull();
    expect(editorBody({ ...form, due: "" }, stored).due_date).toBeNull();
  });

  it("sends only the people and bots the editor shows boxes for", () => {
    const body = editorBody({ ...initialForm(stored), bots: ["b2", "gone"] }, stored, { people: ["amy"], bots: ["b2"] });
    expect(body.assignee_ids).toEqual(["amy"]);
    expect(body.agent_assignee_ids).toEqual(["b2"]);
  });

  it("prefills Due in local time to the minute", () => {
    expect(toLocalInput("2026-05-01T17:30:45.000Z")).toBe(toLocalInput(new Date(Date.UTC(2026, 4, 1, 17, 30)).toISOString()));
    expect(toLocalInput("garbage")).toBe("");
  });

  it("always sends the lead of a new task, and medium by default", () => {
    expect(editorBody({ ...initialForm(null), description: "New" }, null)).toEqual({
      description: "New",
      priority: "medium",
      due_date: null,
      assignee_ids: [],
      agent_assignee_ids: [],
      lead_agent_id: null,
    });
  });
});

describe("lead options and ticks", () => {
  const candidates = [
    { id: "b1", name: "Atlas", mine: false },
    { id: "b2", name: "Kestrel", mine: true },
  ];
  it("lists the current lead when it is no longer a candidate", () => {
    expect(leadOptions(candidates, task("t", { lead_agent_id: "gone", lead_agent_name: null })).map((o) => o.label)).toEqual([
      "No lead",
      "Current lead",
      "Atlas · Team",
      "Kestrel · Mine",
    ]);
    expect(leadOptions(candidates, task("t", { lead_agent_id: "b1" }))).toHaveLength(3);
  });

  it.each([
    [true, { kind: "bot", id: "b1" }, true],
    [true, { kind: "person", id: "other" }, true],
    [false, { kind: "person", id: "me" }, true],
    [false, { kind: "person", id: "other" }, false],
    [false, { kind: "bot", id: "me" }, false],
  ] as const)("leader %s ticking %j → %s", (leader, item, allowed) => {
    expect(mayTick(leader, "me", item)).toBe(allowed);
  });
});
