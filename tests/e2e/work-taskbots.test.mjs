// Task bots in headless Chromium, each person in a browser of their own: the shared bots of the
// seeded task working together, steered, given a follow-up, handed off and stopped; a steer whose
// answer was lost retried with its request id; a task edited elsewhere disabling the panel.
import assert from "node:assert/strict";
import { test } from "node:test";
import { expand } from "./lib/ui.mjs";
import { apiAs, lowContrast, openSection, people, refocus, screenshotsBothWays, sharedTeam, useTeamBrowsers } from "./lib/work.mjs";

const TASK = "Review the pricing page copy";
let api;
let taskId;
const { service, alex, sam } = useTeamBrowsers({
  // Each bot turn takes six seconds: long enough to steer it, short enough to see a run end.
  serviceArgs: ["--task-bot-ms", "6000"],
  async seed() {
    api = await apiAs(service, people.alex);
    const team = await sharedTeam(api);
    taskId = (await api(`/api/teams/${team.id}/tasks`)).body.data.find((t) => t.description === TASK).id;
  },
});

const panelOf = async (page) => {
  const r = page.getByRole("region", { name: "Tasks" }).getByRole("article").filter({ hasText: TASK });
  await expand(r.locator(".task-summary"));
  const panel = r.getByRole("region", { name: "Task bots" });
  await panel.waitFor();
  return panel;
};
const live = (panel, bot) => panel.getByRole("region", { name: `Working · ${bot}` });
const runControls = async (runId) => (await api(`/api/tasks/${taskId}/bots`)).body.data.controls.filter((c) => c.run_id === runId);

test("shared bots work together; a member steers, queues, hands off and stops", async () => {
  const page = alex.page;
  await openSection(page, "Tasks", "Tasks");
  const panel = await panelOf(page);
  // The lead first, then the helpers members shared.
  await panel.getByText("Lead bot").waitFor();
  await panel.getByText("Shared by Sam Patel").waitFor();
  await panel.getByText("Shared by Jordan Lee").waitFor();
  await panel.getByText("The lead can assign every helper here, using your AI once per helper and twice for the lead.", { exact: false }).waitFor();
  // The seeded run's history: a replaced step and Sam's steer of it.
  await panel.getByText("Replaced", { exact: false }).first().waitFor();
  await panel.getByText("Sam Patel steered Atlas").waitFor();

  await panel.getByRole("button", { name: "Work together" }).click();
  const plan = live(panel, "Kestrel");
  await plan.getByText("Working · Planning · Alex Rivera").waitFor();
  assert.equal(await panel.getByRole("button", { name: "Work together" }).isDisabled(), true);

  // Steer: the plan restarts with the note.
  await plan.getByRole("textbox", { name: "Guide Kestrel" }).fill("Focus on the yearly plan");
  await plan.getByRole("button", { name: "Steer now" }).click();
  await live(panel, "Kestrel").getByText("Focus on the yearly plan").waitFor();
  await panel.locator('[aria-live="polite"]').getByText("Alex Rivera steered Kestrel").waitFor();

  // Queue with Control+Enter: a follow-up for after the run.
  const note = live(panel, "Kestrel").getByRole("textbox", { name: "Guide Kestrel" });
  await note.fill("Then draft the launch email");
  await note.press("Control+Enter");
  await panel.locator('[aria-live="polite"]').getByText("Alex Rivera queued a follow-up for Kestrel").waitFor();

  // Hand-off: the list leaves out the step's own bot; the step restarts on Atlas.
  await live(panel, "Kestrel").getByRole("button", { name: "Hand off" }).click();
  const choosing = live(panel, "Kestrel");
  await choosing.getByText("Who should take this step?").waitFor();
  assert.equal(await choosing.getByRole("button", { name: /^Kestrel/ }).count(), 0);
  await choosing.getByRole("button", { name: /^Atlas/ }).click();
  await choosing.getByRole("button", { name: "Hand off to Atlas" }).click();
  await live(panel, "Atlas").getByText("Working · Planning · Alex Rivera").waitFor();
  await panel.getByText("Alex Rivera handed Kestrel’s step to Atlas").waitFor();
  await screenshotsBothWays(page, "work-taskbots-live");
  assert.deepEqual(await lowContrast(page, ".taskbots"), []);

  // Sam's panel follows the same run.
  await openSection(sam.page, "Tasks", "Tasks");
  await live(await panelOf(sam.page), "Atlas").waitFor();

  // The plan hands a part to each helper, the lead sums up, then the queued follow-up starts.
  await panel.getByText("Alex Rivera queued a follow-up for Kestrel · Started").waitFor({ timeout: 30_000 });
  const followup = live(panel, "Kestrel");
  await followup.getByText("Working · Follow-up · Alex Rivera").waitFor();
  await followup.getByRole("button", { name: "Stop" }).click();
  await followup.getByText("Stop all bots and cancel queued work?").waitFor();
  await followup.getByRole("button", { name: "Stop run" }).click();
  await live(panel, "Kestrel").waitFor({ state: "detached" });
  await panel.getByText("Alex Rivera stopped the run").waitFor();
  await panel.getByText(/^Stopped · /).waitFor();
  assert.equal(await panel.getByRole("button", { name: "Work together" }).isDisabled(), false);
  await screenshotsBothWays(page, "work-taskbots-history");
});

test("a steer whose answer was lost, retried with its request id, is stored once", async () => {
  const page = alex.page;
  const panel = await panelOf(page);
  await panel.getByRole("button", { name: "Work together" }).click();
  const plan = live(panel, "Kestrel");
  await plan.getByRole("textbox", { name: "Guide Kestrel" }).waitFor();
  const runId = (await api(`/api/tasks/${taskId}/bots`)).body.data.turns.at(-1).run_id;
  // The panel as it was before the steer, served while the lost answer is retried.
  const before = await (await page.request.get(`${service.origin}/api/tasks/${taskId}/bots`)).text();

  const keys = [];
  let lose = true;
  await page.route(`**/api/tasks/${taskId}/bots`, async (route) => {
    const request = route.request();
    if (request.method() === "GET") return route.fulfill({ status: 200, contentType: "application/json", body: before });
    keys.push(request.headers()["idempotency-key"]);
    if (!lose) return route.continue();
    lose = false;
    await route.fetch(); // the service stores the steer, the page never hears the answer
    return route.abort("connectionreset");
  });
  await plan.getByRole("textbox", { name: "Guide Kestrel" }).fill("Only the yearly plan");
  await plan.getByRole("button", { name: "Steer now" }).click();
  await panel.getByRole("alert").waitFor();
  await plan.getByRole("button", { name: "Steer now" }).click();
  await plan.getByRole("textbox", { name: "Guide Kestrel" }).and(page.locator("input:placeholder-shown")).waitFor();
  await page.unroute(`**/api/tasks/${taskId}/bots`);

  assert.equal(keys.length, 2);
  assert.ok(keys[0]);
  assert.equal(keys[1], keys[0]);
  assert.equal((await runControls(runId)).filter((c) => c.action === "steer").length, 1);
  await live(panel, "Kestrel").getByText("Only the yearly plan").waitFor();
});

test("a task edited elsewhere disables the panel until the task list catches up", async () => {
  const page = alex.page;
  const panel = await panelOf(page);
  // Whichever bot works now: the run moves on by itself.
  const anyNote = () => document.querySelector(".taskbots-live-turn input.taskbots-note");
  await page.waitForFunction(anyNote);
  assert.equal(await page.evaluate(() => document.querySelector(".taskbots-live-turn input.taskbots-note").disabled), false);
  const task = (await api(`/api/teams/${(await sharedTeam(api)).id}/tasks`)).body.data.find((t) => t.id === taskId);
  const edit = await api(`/api/tasks/${taskId}`, { method: "PATCH", body: { priority: "high", expected_version: task.version }, key: `edit-${Date.now()}` });
  assert.equal(edit.status, 200);
  // The busy panel refreshes within 1.8 s and now describes a newer task than the list shows.
  await page.waitForFunction(() => document.querySelector(".taskbots-live-turn input.taskbots-note")?.disabled === true, null, { timeout: 10_000 });
  assert.equal(await panel.getByRole("button", { name: "Stop", exact: true }).isDisabled(), true);
  await refocus(page);
  await page.waitForFunction(() => document.querySelector(".taskbots-live-turn input.taskbots-note")?.disabled === false, null, { timeout: 10_000 });

  await panel.getByRole("button", { name: "Stop", exact: true }).click();
  await panel.getByRole("button", { name: "Stop run" }).click();
  await panel.locator(".taskbots-live-turn").first().waitFor({ state: "detached" });
});
