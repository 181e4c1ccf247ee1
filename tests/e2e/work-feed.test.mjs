// The team feed in headless Chromium, with each person in a browser of their own: a post with
// photos and a bot picked by keyboard whose waiting comment turns into its reply; likes and
// comments seen by the other person; a post deleted by a leader; a channel for one other member;
// an aborted request's fallback text.
import assert from "node:assert/strict";
import { test } from "node:test";
import { apiAs, lowContrast, openSection, people, png, refocus, screenshotsBothWays, sharedTeam, useTeamBrowsers } from "./lib/work.mjs";

const { service, alex, sam } = useTeamBrowsers({ serviceArgs: ["--work-reply-ms", "1500"] });

const feed = (page) => page.getByRole("region", { name: "Posts" });
const postBy = (page, text) => feed(page).getByRole("article").filter({ hasText: text });

test("a post with two photos and a bot picked by keyboard; the bot's waiting comment becomes its reply", async () => {
  const page = alex.page;
  await openSection(page, "Team");
  await feed(page).waitFor();
  await page.getByRole("button", { name: "Compose" }).click();
  const sheet = page.getByRole("dialog", { name: "New post" });
  await sheet.getByText("Riverside Studio").waitFor();
  const field = sheet.getByRole("textbox", { name: "Post text" });
  await field.pressSequentially("Colour check for the launch, ");
  await field.pressSequentially("@at");
  const suggestions = sheet.getByRole("listbox", { name: "Suggestions" });
  await suggestions.waitFor();
  // People come before bots: Sam Patel, then Atlas, whose line says it is the team's bot.
  assert.deepEqual(await suggestions.locator(".mention-option-name").allInnerTexts(), ["Sam Patel", "Atlas"]);
  assert.deepEqual(await suggestions.locator(".mention-option-sub").allInnerTexts(), ["@sam", "Team bot"]);
  await field.press("ArrowDown");
  assert.match(await suggestions.getByRole("option", { selected: true }).innerText(), /^Atlas/);
  await field.press("Enter");
  await suggestions.waitFor({ state: "detached" });
  assert.equal(await field.inputValue(), "Colour check for the launch, @Atlas ");
  await sheet.getByText("1 bot tagged").waitFor();
  await field.pressSequentially("which one?");

  await sheet.locator('input[type="file"]').setInputFiles([
    { name: "sky.png", mimeType: "image/png", buffer: png([80, 140, 220]) },
    { name: "dusk.png", mimeType: "image/png", buffer: png([230, 120, 90]) },
  ]);
  await sheet.getByRole("button", { name: "Remove sky.png" }).waitFor();
  await sheet.getByRole("button", { name: "Remove dusk.png" }).waitFor();
  await sheet.getByRole("button", { name: "Post", exact: true }).click();
  await sheet.waitFor({ state: "detached" });

  // The bot's comment came with the post, so the new post is focused with its comments open.
  const post = postBy(page, "Colour check for the launch");
  await post.waitFor();
  for (const n of [1, 2]) {
    const image = post.getByRole("img", { name: `Post attachment ${n}` });
    await image.waitFor();
    assert.ok(await image.evaluate((img) => img.complete && img.naturalWidth === 48), `photo ${n} loaded`);
  }
  const reply = post.locator(".comment").filter({ hasText: "Atlas" });
  await reply.getByText("AI ·", { exact: false }).waitFor();
  await post.getByText("Writing…").waitFor();
  await reply.getByText("Ask me something else any time.").waitFor({ timeout: 15_000 });
  await screenshotsBothWays(page, "work-feed");
  assert.deepEqual(await lowContrast(page, ".work-view"), []);
});

test("likes and comments reach the other person, and a leader deletes a member's post", async () => {
  const page = sam.page;
  await openSection(page, "Team");
  const post = postBy(page, "Colour check for the launch");
  await post.waitFor();
  await post.getByRole("button", { name: "Like post, 0" }).click();
  await post.getByRole("button", { name: "Unlike post, 1" }).waitFor();
  await post.getByRole("button", { name: /^Comments, / }).click();
  const comment = post.getByRole("textbox", { name: "Write a comment" });
  await comment.fill("The dusk one, please.");
  await post.getByRole("button", { name: "Comment", exact: true }).click();
  await post.getByText("The dusk one, please.").waitFor();
  await post.getByRole("button", { name: "Comments, 2" }).waitFor();

  // Sam posts; Alex sees the like and the comment and, as the team's leader, deletes Sam's post.
  await page.getByRole("button", { name: "Compose" }).click();
  const sheet = page.getByRole("dialog", { name: "New post" });
  await sheet.getByRole("textbox", { name: "Post text" }).fill("Sam's note to be removed");
  await sheet.getByRole("button", { name: "Post", exact: true }).click();
  await sheet.waitFor({ state: "detached" });
  await postBy(page, "Sam's note to be removed").waitFor();

  await refocus(alex.page);
  const mine = postBy(alex.page, "Colour check for the launch");
  await mine.getByRole("button", { name: "Like post, 1" }).waitFor();
  await mine.getByText("The dusk one, please.").waitFor();
  const theirs = postBy(alex.page, "Sam's note to be removed");
  await theirs.waitFor();
  await theirs.getByRole("button", { name: "Delete post" }).click();
  const confirm = alex.page.getByRole("dialog", { name: "Delete this post?" });
  await confirm.getByText("This removes the post and its comments for everyone.").waitFor();
  await confirm.getByRole("button", { name: "Delete post" }).click();
  await confirm.waitFor({ state: "detached" });
  await theirs.waitFor({ state: "detached" });
  await refocus(page);
  await postBy(page, "Sam's note to be removed").waitFor({ state: "detached" });
  // A member sees no delete button on someone else's post.
  assert.equal(await postBy(page, "Colour check for the launch").getByRole("button", { name: "Delete post" }).count(), 0);
});

test("a channel made for one other member shows to them and not to the third", async () => {
  const page = alex.page;
  await page.getByRole("tab", { name: "Channels" }).click();
  await page.getByRole("button", { name: "general" }).waitFor();
  await page.getByRole("button", { name: "Compose" }).click();
  const sheet = page.getByRole("dialog", { name: "New channel" });
  await sheet.getByText("Participants in Riverside Studio · You’re included").waitFor();
  await sheet.getByLabel("Channel name").fill("  launch-pair  ");
  await sheet.getByRole("button", { name: "Sam Patel" }).click();
  assert.equal(await sheet.getByRole("button", { name: "Sam Patel" }).getAttribute("aria-pressed"), "true");
  await screenshotsBothWays(page, "work-new-channel");
  await sheet.getByRole("button", { name: "Create channel" }).click();
  await sheet.waitFor({ state: "detached" });
  // The channel opens in Messages.
  await page.locator('[data-section="messages"]').waitFor();
  await page.getByRole("heading", { name: "launch-pair" }).or(page.locator(".thread").getByText("launch-pair")).first().waitFor();

  const names = async (person) => (await (await apiAs(service, person))("/api/inbox")).body.data.conversations.map((c) => c.name);
  assert.ok((await names(people.sam)).includes("launch-pair"));
  assert.ok(!(await names(people.jordan)).includes("launch-pair"));
});

test("an aborted request shows the feed's fallback text", async () => {
  const page = sam.page;
  await page.getByRole("tab", { name: "All" }).click();
  const post = postBy(page, "Colour check for the launch");
  await post.waitFor();
  await page.route("**/api/posts/*/like", (route) => route.abort());
  try {
    await post.getByRole("button", { name: "Unlike post, 1" }).click();
    await post.getByText("Couldn’t confirm this change. Check your connection.").waitFor();
  } finally {
    await page.unroute("**/api/posts/*/like");
  }
  await post.getByRole("button", { name: "Unlike post, 1" }).waitFor();
});

test("the seeded feed: photos, likes, a bot's comment and task updates", async () => {
  const api = await apiAs(service, people.jordan);
  const team = await sharedTeam(api);
  const posts = (await api(`/api/teams/${team.id}/posts`)).body.data;
  assert.ok(posts.some((p) => p.post_type === "task"));
  const page = sam.page;
  await page.getByRole("tab", { name: "Tasks" }).click();
  await postBy(page, "New task: Fix the checkout button").waitFor();
  assert.equal(await feed(page).getByText("Colour check for the launch").count(), 0);
  await feed(page).getByText("Task ·", { exact: false }).first().waitFor();
});
