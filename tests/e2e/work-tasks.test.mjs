// Tasks in headless Chromium, each person in a browser of their own: a task created, ticked and
// discussed; a second leader's stale edit refused; a deleted task that had focus; an aborted
// request's fallback text.
import assert from "node:assert/strict";
import { test } from "node:test";
import { expand } from "./lib/ui.mjs";
import { apiAs, lowContrast, openSection, people, refocus, screenshotsBothWays, sharedTeam, useTeamBrowsers } from "./lib/work.mjs";

const { service, alex, sam } = useTeamBrowsers();

const list = (page) => page.locator('.task-list[role="region"][aria-label="Tasks"]');
const row = (page, text) => list(page).getByRole("article").filter({ hasText: text });

async function expandTask(page, text) {
  const r = row(page, text);
  await expand(r.locator(".task-summary"));
  await r.locator(".task-detail").waitFor();
  return r;
}

test("a leader creates a task; the assignee ticks their item and replies", async () => {
  const page = alex.page;
  await openSection(page, "Tasks", "Tasks");
  await list(page).waitFor();
  // Open tasks first, by priority: the seeded urgent task leads the list.
  assert.match(await list(page).getByRole("article").first().innerText(), /Fix the checkout button/);
  await page.getByRole("button", { name: "New task" }).click();
  const editor = page.getByRole("dialog", { name: "New task" });
  await editor.getByLabel("Description").fill("Prepare the launch checklist");
  await editor.getByLabel("Priority").selectOption("urgent");
  await editor.getByLabel("Lead bot").selectOption({ label: "Atlas · Team" });
  await editor.getByText("Anyone assigned can ask the lead and add their own bot. Your chats stay private.").waitFor();
  await editor.getByRole("checkbox", { name: "Sam Patel" }).check();
  await editor.getByText("Track responsibilities here. Start work from the task thread.").waitFor();
  await editor.getByRole("checkbox", { name: "Atlas" }).check();
  await screenshotsBothWays(page, "work-task-editor");
  assert.deepEqual(await lowContrast(page, 'dialog[aria-label="New task"]'), []);
  await editor.getByRole("button", { name: "Create task" }).click();
  await editor.waitFor({ state: "detached" });
  const created = row(page, "Prepare the launch checklist");
  await created.getByText("Urgent priority · Led by Atlas").waitFor();

  const theirs = sam.page;
  await openSection(theirs, "Tasks");
  await theirs.getByRole("tab", { name: "Tasks" }).click();
  const task = await expandTask(theirs, "Prepare the launch checklist");
  // A member sees no leader actions and may tick only their own item.
  assert.equal(await task.getByRole("button", { name: "Edit" }).count(), 0);
  assert.equal(await task.getByRole("checkbox", { name: /Atlas/ }).isDisabled(), true);
  // The box follows the service: it shows ticked once the change is stored and the list refreshed.
  await task.getByRole("checkbox", { name: "Sam Patel" }).click();
  await task.locator("input:checked").waitFor();
  await task.getByRole("textbox", { name: "Reply" }).fill("I’ll draft it today.");
  await task.getByRole("button", { name: "Send comment" }).click();
  await task.getByText("I’ll draft it today.").waitFor();
  await task.getByRole("textbox", { name: "Reply" }).and(theirs.locator("textarea:placeholder-shown")).waitFor();
  await screenshotsBothWays(theirs, "work-task-detail");
  assert.deepEqual(await lowContrast(theirs, ".work-view"), []);

  await refocus(page);
  await created.getByText("Urgent priority · Led by Atlas · 1 reply").waitFor();
  const mine = await expandTask(page, "Prepare the launch checklist");
  assert.equal(await mine.getByRole("checkbox", { name: "Sam Patel" }).isChecked(), true);
  await mine.getByRole("button", { name: "Mark completed" }).click();
  await mine.getByRole("button", { name: "Mark pending" }).waitFor();
  // Completed tasks go after the open ones, struck through.
  assert.match(await list(page).getByRole("article").last().innerText(), /Prepare the launch checklist|Record the product demo video/);
  assert.equal(await created.locator(".task-description.done").count(), 1);
});

test("a second leader's stale edit is refused and the refresh brings the current task", async () => {
  const api = await apiAs(service, people.alex);
  const team = await sharedTeam(api);
  const members = (await api(`/api/teams/${team.id}/members`)).body.data;
  const samId = members.find((m) => m.profile.first_name === "Sam").user_id;
  assert.equal((await api(`/api/teams/${team.id}/members/${samId}`, { method: "PATCH", body: { role: "leader" } })).status, 200);

  const page = alex.page;
  const mine = await expandTask(page, "Review the pricing page copy");
  await mine.getByRole("button", { name: "Edit" }).click();
  const editor = page.getByRole("dialog", { name: "Edit task" });
  await editor.getByLabel("Description").fill("Review the pricing page copy and FAQ");

  // Meanwhile Sam, now a leader too, changes the same task.
  await refocus(sam.page);
  const theirs = await expandTask(sam.page, "Review the pricing page copy");
  await theirs.getByRole("button", { name: "Edit" }).click();
  const samEditor = sam.page.getByRole("dialog", { name: "Edit task" });
  await samEditor.getByLabel("Priority").selectOption("high");
  await samEditor.getByRole("button", { name: "Save changes" }).click();
  await samEditor.waitFor({ state: "detached" });

  await editor.getByRole("button", { name: "Save changes" }).click();
  await editor.getByText("Someone changed this task meanwhile. Check the latest version and try again.").waitFor();
  await screenshotsBothWays(page, "work-task-stale");
  await editor.getByRole("button", { name: "Close" }).click();
  await row(page, "Review the pricing page copy").getByText("High priority").waitFor();
  // Redone on the current task, the edit lands.
  await mine.getByRole("button", { name: "Edit" }).click();
  await editor.getByLabel("Description").fill("Review the pricing page copy and FAQ");
  await editor.getByRole("button", { name: "Save changes" }).click();
  await editor.waitFor({ state: "detached" });
  await row(page, "Review the pricing page copy and FAQ").waitFor();
});

test("deleting the task that has focus moves focus to the list", async () => {
  const page = alex.page;
  const task = await expandTask(page, "Tidy the shared drive");
  await task.getByRole("button", { name: "Delete" }).focus();
  await task.getByRole("button", { name: "Delete" }).press("Enter");
  const confirm = page.getByRole("dialog", { name: "Delete task" });
  await confirm.getByText("Delete this task and its discussion? This cannot be undone.").waitFor();
  await confirm.getByRole("button", { name: "Delete task" }).click();
  await row(page, "Tidy the shared drive").waitFor({ state: "detached" });
  await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Tasks");
  // The other person's open copy goes on the next refresh.
  await refocus(sam.page);
  await row(sam.page, "Tidy the shared drive").waitFor({ state: "detached" });
});

test("an aborted task change shows the runner's fallback text", async () => {
  const page = sam.page;
  const task = await expandTask(page, "Plan the team offsite");
  await page.route("**/api/tasks/*", (route) => (route.request().method() === "PATCH" ? route.abort() : route.continue()));
  try {
    await task.getByRole("button", { name: "Mark completed" }).click();
    await task.getByText("Couldn’t save changes. Try again.").waitFor();
  } finally {
    await page.unroute("**/api/tasks/*");
  }
  assert.equal(await task.getByRole("button", { name: "Mark completed" }).isEnabled(), true);
});
