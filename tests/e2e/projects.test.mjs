// Projects in headless Chromium, each person in a browser of their own: a project made from a
// task, threads planned, added and started; a bot's text edit and rotated picture saved as new
// versions, and the review of the older version locked for a teammate; a member invited and
// removed; Build & Review through "send" and "review".
import assert from "node:assert/strict";
import { test } from "node:test";
import { apiAs, lowContrast, openSection, people, png, refocus, screenshotsBothWays, sharedTeam, useTeamBrowsers } from "./lib/work.mjs";
import { sessionToken } from "./lib/service.mjs";
import { expand } from "./lib/ui.mjs";

let team;
let asAlex;
let asSam;
const { service, alex, sam, jordan } = useTeamBrowsers({
  names: ["alex", "sam", "jordan"],
  serviceArgs: ["--work-reply-ms", "300"],
  seed,
});

/** What the people's pages find when they load: a drafter, a reviewer and a wide picture. */
async function seed() {
  asAlex = await apiAs(service, people.alex);
  asSam = await apiAs(service, people.sam);
  team = (await sharedTeam(asAlex)).id;
  // A bot of Alex's in the team to build, and Sam's bot shared to collaborate to review.
  assert.equal((await asAlex("/api/agents", { method: "POST", body: { team_id: team, name: "Drafter" } })).status, 201);
  const critic = await asSam("/api/agents", { method: "POST", body: { team_id: team, name: "Critic" } });
  assert.equal((await asSam(`/api/agents/${critic.body.data.id}`, { method: "PATCH", body: { shared_access: "collaborate" } })).status, 200);
  // A wide picture in the library, so that a turn shows in its size.
  const upload = await fetch(`${service.origin}/api/workspace?team=${team}&path=art%2Fbanner.png&base=0&kind=image`, {
    method: "POST",
    headers: { authorization: `Bearer ${await token(people.alex)}`, "content-type": "application/octet-stream" },
    body: png([200, 60, 40], 60, 20),
  });
  assert.equal(upload.status, 201, await upload.text());
}

const token = (person) => sessionToken(service, { email: person.email, password: service.demo.password });

async function bytesOf(fileId) {
  const answer = await fetch(`${service.origin}/api/workspace?team=${team}&file=${fileId}`, { headers: { authorization: `Bearer ${await token(people.alex)}` } });
  return Buffer.from(await answer.arrayBuffer());
}

async function versions(path) {
  return (await asAlex(`/api/workspace?team=${team}&path=${encodeURIComponent(path)}`)).body.data;
}

async function projectsTab(page) {
  await openSection(page, "Tasks", "Projects");
  await page.getByRole("list", { name: "Projects" }).or(page.getByText("Give a lead bot a brief and split it into threads.")).first().waitFor();
}

const projectRow = (page, title) => page.locator(".project-row").filter({ has: page.locator(".task-description", { hasText: title }) });

async function openProject(page, title) {
  const row = projectRow(page, title);
  await expand(row.locator(".project-summary"));
  await row.locator(".project-threads").waitFor();
  return row;
}

async function openThread(project, title) {
  const row = project.locator(".thread-row").filter({ has: project.page().locator(".thread-title", { hasText: title }) });
  await expand(row.locator(".thread-summary"));
  await row.locator(".thread-detail").waitFor();
  return row;
}

test("a project from a task: threads planned, added and started", async () => {
  const page = alex.page;
  await openSection(page, "Tasks", "Tasks");
  const task = page.getByRole("article").filter({ hasText: "Review the pricing page copy" });
  await task.locator(".task-summary").click();
  await task.locator(".task-projects > summary").click();
  await task.getByText("No linked projects yet.").waitFor();
  await task.getByRole("button", { name: "New project from task" }).click();
  const form = page.getByRole("dialog", { name: "New project" });
  assert.equal(await form.getByLabel("Project name").inputValue(), "Review the pricing page copy");
  // The task's lead is Alex's own (personal) bot, so it leads the project too.
  assert.match(await form.getByLabel("Lead bot").locator("option:checked").innerText(), / · Personal$/);
  await form.getByText("Inviting someone shares the project. Leaders can recover it if you leave. Your bot’s private chats stay private.").waitFor();
  await screenshotsBothWays(page, "projects-new-form");
  await form.getByRole("button", { name: "Create project" }).click();
  await form.waitFor({ state: "detached" });

  const project = await openProject(page, "Review the pricing page copy");
  const chat = await openThread(project, "Project chat");
  await chat.getByRole("button", { name: "Plan threads", exact: true }).click();
  const plan = chat.locator(".plan-list");
  await plan.waitFor({ timeout: 15_000 });
  const titles = await plan.locator(".plan-entry").allInnerTexts();
  assert.ok(titles.length >= 3 && titles.length <= 6, titles.join("|"));
  await plan.getByRole("button", { name: titles[0] }).click();
  await plan.locator(".plan-entry.done").first().waitFor();
  assert.equal(await plan.getByRole("button", { name: titles[0] }).isDisabled(), true);

  await project.getByLabel("New thread").fill("Check the FAQ links");
  await project.getByRole("button", { name: "Add thread" }).click();
  await project.locator(".thread-title", { hasText: "Check the FAQ links" }).waitFor();
  await project.getByText("0 of 2 done").waitFor();

  await project.getByRole("button", { name: "Start 2 new threads" }).click();
  const confirm = page.getByRole("dialog", { name: "Start work" });
  await confirm.getByText(/will start 2 new threads using your AI connection\./).waitFor();
  await confirm.getByRole("button", { name: "Start work" }).click();
  // Both start at once: working, then each thread's preview is the lead's reply.
  await project.locator(".thread-row .task-line", { hasText: "I started on" }).nth(1).waitFor({ timeout: 15_000 });
  assert.equal(await project.getByRole("button", { name: /^Start \d new thread/ }).count(), 0);
  await screenshotsBothWays(page, "projects-detail");
  assert.deepEqual(await lowContrast(page, ".project-row.expanded"), []);

  // The Projects tab lists it too, with its counts.
  await page.getByRole("tab", { name: "Projects" }).click();
  const listed = projectRow(page, "Review the pricing page copy");
  await listed.locator(".task-line", { hasText: / · 2 threads$/ }).waitFor();
  assert.equal(await listed.locator(".project-count").innerText(), "0/2");
});

test("a text edit and a rotated picture are saved as new versions; the older version's review is locked", async () => {
  const page = alex.page;
  await projectsTab(page);
  const project = await openProject(page, "Spring launch");
  const thread = await openThread(project, "Plan the launch day schedule");
  const composer = thread.locator(".thread-composer");

  // A text file: the proposal is editable and saved on the reviewed version.
  await composer.getByLabel("Edit file with bot").selectOption({ label: "design/brief.md" });
  await composer.getByText("design/brief.md · version 2.").waitFor();
  await composer.getByText("Review the proposed edit before saving.").waitFor();
  await composer.getByLabel("Message this thread").fill("Add a pricing section");
  await composer.getByRole("button", { name: "Send message" }).click();
  const textReview = thread.locator(".file-review", { hasText: "Review design/brief.md" });
  await textReview.waitFor({ timeout: 15_000 });
  await textReview.locator("summary").click();
  await textReview.getByText("Original · version 2").waitFor();
  const proposal = textReview.getByLabel("Suggested changes");
  assert.match(await proposal.inputValue(), /Edited as asked: Add a pricing section/);
  await proposal.fill("# Landing page brief\n\nNow with prices.\n");
  await textReview.getByRole("button", { name: "Save as new version" }).click();
  await textReview.getByText("Saved to workspace files.").waitFor();
  assert.equal(await proposal.getAttribute("readonly"), "");
  const brief = await versions("design/brief.md");
  assert.equal(brief[0].version, 3);
  assert.equal((await bytesOf(brief[0].id)).toString("utf8"), "# Landing page brief\n\nNow with prices.\n");

  // A picture: the bot names the operation, the page turns the picture and saves it as PNG.
  await composer.getByLabel("Edit file with bot").selectOption({ label: "art/banner.png" });
  await composer.getByText("Ask to rotate, flip horizontally or make grayscale. The bot receives no pixels.").waitFor();
  await composer.getByLabel("Message this thread").fill("Please rotate it left");
  await composer.getByRole("button", { name: "Send message" }).click();
  const imageReview = thread.locator(".file-review", { hasText: "Review art/banner.png" });
  await imageReview.waitFor({ timeout: 15_000 });
  await imageReview.locator("summary").click();
  await imageReview.getByText("Rotate left").waitFor();
  await imageReview.locator("img.review-picture").nth(1).waitFor();
  await imageReview.scrollIntoViewIfNeeded();
  await screenshotsBothWays(page, "projects-image-review");
  assert.deepEqual(await lowContrast(page, ".file-review[open]"), []);
  await imageReview.getByRole("button", { name: "Save as new version" }).click();
  await imageReview.getByText("Saved to workspace files.").waitFor();
  const banner = await versions("art/banner.png");
  assert.equal(banner[0].version, 2);
  const saved = await bytesOf(banner[0].id);
  assert.equal(saved.subarray(1, 4).toString("latin1"), "PNG");
  assert.deepEqual([saved.readUInt32BE(16), saved.readUInt32BE(20)], [20, 60]);

  // Sam, a person of the project, opens the text review of version 2: version 3 exists.
  await projectsTab(sam.page);
  const theirs = await openThread(await openProject(sam.page, "Spring launch"), "Plan the launch day schedule");
  const locked = theirs.locator(".file-review", { hasText: "Review design/brief.md" });
  await locked.locator("summary").click();
  await locked.getByText("A newer version exists. Ask the bot to edit that version.").waitFor();
  assert.equal(await locked.getByLabel("Suggested changes").getAttribute("readonly"), "");
  assert.equal(await locked.getByRole("button", { name: "Save as new version" }).count(), 0);
});

test("a member is invited and removed", async () => {
  const page = alex.page;
  await projectsTab(page);
  await page.getByRole("button", { name: "New project" }).click();
  const form = page.getByRole("dialog", { name: "New project" });
  await form.getByLabel("Project name").fill("Private notes");
  await form.getByLabel("What should we accomplish?").fill("Sort the notes. Share the best ones.");
  await form.getByRole("button", { name: "Create project" }).click();
  await form.waitFor({ state: "detached" });
  const project = await openProject(page, "Private notes");
  const people = project.locator(".project-people");
  await people.locator("summary", { hasText: "1 person · Private project" }).click();
  await people.getByText("Inviting someone shares the full project history. Team leaders can recover shared projects if you leave.").waitFor();

  await projectsTab(jordan.page);
  assert.equal(await projectRow(jordan.page, "Private notes").count(), 0);

  await people.locator(".people-row", { hasText: "Jordan Lee" }).getByRole("button", { name: "Invite" }).click();
  const share = page.getByRole("dialog", { name: "Share project" });
  await share.getByText("Share this project and its full history with Jordan Lee?").waitFor();
  await share.getByRole("button", { name: "Share project" }).click();
  await people.locator("summary", { hasText: "2 people · Shared project" }).waitFor();
  await refocus(jordan.page);
  await projectRow(jordan.page, "Private notes").waitFor();

  await people.locator(".people-row", { hasText: "Jordan Lee" }).getByRole("button", { name: "Remove" }).click();
  const remove = page.getByRole("dialog", { name: "Remove access" });
  await remove.getByText("Remove Jordan Lee from this project?").waitFor();
  await remove.getByRole("button", { name: "Remove access" }).click();
  await people.locator("summary", { hasText: "1 person · Private project" }).waitFor();
  await refocus(jordan.page);
  await projectRow(jordan.page, "Private notes").waitFor({ state: "detached" });
});

test("Build & Review through send and review", async () => {
  const page = alex.page;
  // The new bots arrive with a fresh inbox.
  await page.reload();
  await projectsTab(page);
  const thread = await openThread(await openProject(page, "Spring launch"), "Plan the launch day schedule");
  const form = thread.locator(".new-review");
  await form.getByLabel("Builder").selectOption({ label: "Drafter" });
  await form.getByLabel("Reviewer").selectOption({ label: "Critic" });
  await form.getByLabel("Review objective").fill("An hour-by-hour launch checklist");
  await form.getByRole("button", { name: "Build draft" }).click();
  const pair = thread.locator(".pair-row", { hasText: "An hour-by-hour launch checklist" });
  await pair.locator(".pair-status", { hasText: "draft" }).waitFor({ timeout: 15_000 });
  await pair.locator(".pair-summary").click();
  await pair.getByText("Drafter → Critic").waitFor();
  await pair.getByText("The reviewer’s owner will see your objective and draft.").waitFor();

  // Before "send" Sam sees nothing of it.
  await sam.page.reload();
  await projectsTab(sam.page);
  await sam.page.locator(".review-history > summary").click();
  await sam.page.locator(".review-history .pair-list, .review-history .project-note").first().waitFor();
  assert.equal(await sam.page.locator(".review-history .pair-row", { hasText: "An hour-by-hour launch checklist" }).count(), 0);

  await pair.getByRole("button", { name: "Send for review" }).click();
  await pair.locator(".pair-status", { hasText: "pending" }).waitFor();

  await refocus(sam.page);
  const theirs = sam.page.locator(".review-history .pair-row", { hasText: "An hour-by-hour launch checklist" });
  await theirs.waitFor();
  await theirs.getByText("Plan the launch day schedule").waitFor();
  await theirs.locator(".pair-summary").click();
  await theirs.getByText("Use your AI and share the review with the builder’s owner.").waitFor();
  await screenshotsBothWays(sam.page, "projects-review-pending");
  assert.deepEqual(await lowContrast(sam.page, ".review-history"), []);
  await theirs.getByRole("button", { name: "Run review" }).click();
  await theirs.locator(".pair-status", { hasText: "reviewed" }).waitFor({ timeout: 15_000 });
  await theirs.locator(".pair-text h5", { hasText: "Review" }).waitFor();

  await refocus(page);
  await pair.locator(".pair-status", { hasText: "reviewed" }).waitFor({ timeout: 15_000 });
  await pair.locator(".pair-text h5", { hasText: "Review" }).waitFor();
});
