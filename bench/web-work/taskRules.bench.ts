// Ordering and filtering 2,000 tasks against 20 in the same run (the work behind every refresh
// and filter switch of the task list). Prints figures; asserts nothing about time.
import { test } from "vitest";
import { visibleTasks, type Task } from "../../web/src/views/work/tasks/taskRules";

const priorities = ["low", "medium", "high", "urgent"];

function tasks(count: number): Task[] {
  return Array.from({ length: count }, (_, i) => ({
    id: `t${i}`,
    version: 1,
    description: `Task ${i}`,
    priority: priorities[i % 4] ?? "medium",
    due_date: null,
    completion_status: i % 7 === 0 ? "completed" : "pending",
    created_by: i % 3 === 0 ? "me" : "them",
    created_at: new Date(Date.UTC(2026, 0, 1) + ((i * 7919) % count) * 60_000).toISOString(),
    lead_agent_id: null,
    lead_agent_name: null,
    comments_count: 0,
    assignees: i % 2 === 0 ? [{ user_id: "me", completed: false }] : [],
    agent_assignees: [],
  }));
}

function time(list: Task[], rounds: number): { order: number; filter: number } {
  const run = (filter: "all" | "assigned") => {
    const started = performance.now();
    for (let i = 0; i < rounds; i++) visibleTasks(list, filter, "me");
    return ((performance.now() - started) / rounds) * 1000;
  };
  run("all"); // warm up
  return { order: +run("all").toFixed(2), filter: +run("assigned").toFixed(2) };
}

test("order and filter: 2,000 tasks against 20", () => {
  const small = time(tasks(20), 20_000);
  const big = time(tasks(2000), 200);
  console.log(
    JSON.stringify(
      {
        microsecondsPerCall: { small, big },
        ratios: { order: +(big.order / small.order).toFixed(1), filter: +(big.filter / small.filter).toFixed(1), items: 100 },
      },
      null,
      2,
    ),
  );
});
