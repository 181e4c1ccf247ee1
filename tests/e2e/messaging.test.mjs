// Messaging flows in headless Chromium against the real development service: people talking
// to each other, a bot reply that streams and is stopped, paging, pins and folders, chat codes,
// teams and a persona.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { screenshot } from "./lib/browser.mjs";
import { NARROW, useService, WIDE } from "./lib/pages.mjs";
import { newAccount, openThread, shellShown, signUp } from "./lib/ui.mjs";
import { eventually as soon } from "./lib/wait.mjs";

const { service, browserPage, signedIn: signedInBrowser } = useService();

const people = {
  alex: () => ({ email: "demo@kestrelvane.test", password: service.demo.password }),
  sam: () => ({ email: "sam@kestrelvane.test", password: service.demo.password }),
  jordan: () => ({ email: "jordan@kestrelvane.test", password: service.demo.password }),
};

/** A signed-in page in its own browser profile (its own cookies). */
const signedIn = async (account, viewport = WIDE) => (await signedInBrowser(account, viewport)).page;

const list = (page) => page.getByRole("region", { name: "Messages" });
const thread = (page, name) => page.locator("section.thread", { has: page.getByRole("heading", { name }) });
const composer = (page, label) => page.getByLabel(label, { exact: true });

const openRow = openThread;

/** The service's own record of an inbox, read with the page's session. */
async function inboxOf(page) {
  return page.evaluate(async () => (await (await fetch("/api/inbox")).json()).data);
}

// Checks here read elements that may be between renders: a throw is a "not yet".
const eventually = (check, options = {}) => soon(check, { timeout: 10_000, interval: 200, retryErrors: true, ...options });

describe("messaging", () => {
  it("two people chat: send, typing, read marks, a failed send retried once, delete for me", async () => {
    const alex = await signedIn(people.alex());
    const jordan = await signedIn(people.jordan());
    await openRow(alex, "Jordan Lee");
    await openRow(jordan, "Alex Rivera");

    // Typing shows on the other side within a poll or two.
    await composer(alex, "Message Jordan Lee").fill("Lunch at noon?");
    await thread(jordan, "Alex Rivera").getByText(/Alex Rivera is typing…/).waitFor({ timeout: 10_000 });
    await composer(alex, "Message Jordan Lee").press("Enter");
    await thread(jordan, "Alex Rivera").getByText("Lunch at noon?").waitFor({ timeout: 10_000 });
    assert.equal(await composer(alex, "Message Jordan Lee").inputValue(), "");

    // Jordan reads at the bottom of a visible page: the service clears Jordan's unread count.
    await eventually(async () => {
      const inbox = await inboxOf(jordan);
      const chat = inbox.conversations.find((c) => c.team_id.startsWith("direct_") && c.last_message?.content === "Lunch at noon?");
      return chat && chat.unread_count === 0;
    });

    // The first send reaches the service but its answer is lost; Retry reuses the key.
    let dropped = false;
    const keys = [];
    await alex.route("**/api/conversations/*/messages", async (route) => {
      const request = route.request();
      if (request.method() !== "POST") return route.continue();
      keys.push(request.headers()["idempotency-key"]);
      if (!dropped) {
        dropped = true;
        await route.fetch();
        return route.abort("failed");
      }
      return route.continue();
    });
    await composer(alex, "Message Jordan Lee").fill("Are you there?");
    await composer(alex, "Message Jordan Lee").press("Enter");
    await thread(alex, "Jordan Lee").getByText("Send unconfirmed.").waitFor();
    await screenshot(alex, "messaging-send-unconfirmed-1200");
    await thread(alex, "Jordan Lee").getByRole("button", { name: "Retry" }).click();
    await eventually(async () => (await thread(alex, "Jordan Lee").getByText("Send unconfirmed.").count()) === 0);
    assert.equal(keys.length, 2);
    assert.match(keys[0], /^\d+-\d+-\d+-\d+$/);
    assert.equal(keys[1], keys[0]);
    await thread(jordan, "Alex Rivera").getByText("Are you there?").waitFor({ timeout: 10_000 });
    await alex.waitForTimeout(4500);
    assert.equal(await thread(jordan, "Alex Rivera").getByText("Are you there?", { exact: true }).count(), 1);
    assert.equal(await thread(alex, "Jordan Lee").getByText("Are you there?", { exact: true }).count(), 1);
    await alex.unroute("**/api/conversations/*/messages");

    // Delete for me hides the message for Alex only.
    const row = thread(alex, "Jordan Lee").locator(".thread-row", { hasText: "Lunch at noon?" });
    await row.hover();
    await row.getByRole("button", { name: "Message options" }).click();
    const sheet = alex.getByRole("dialog", { name: "Message options" });
    await sheet.getByText("This removes the message from your devices only.").waitFor();
    await sheet.getByRole("button", { name: "Delete for me" }).click();
    await eventually(async () => (await thread(alex, "Jordan Lee").getByText("Lunch at noon?").count()) === 0);
    await jordan.waitForTimeout(4500);
    assert.equal(await thread(jordan, "Alex Rivera").getByText("Lunch at noon?").count(), 1);
    await screenshot(alex, "messaging-person-1200");
    await jordan.setViewportSize(NARROW);
    await thread(jordan, "Alex Rivera").getByText("Are you there?").waitFor();
    await screenshot(jordan, "messaging-person-500");
  });

  it("a bot reply streams into a live row and can be stopped", async () => {
    const alex = await signedIn(people.alex());
    await openRow(alex, "Kestrel");
    const box = composer(alex, "Ask Kestrel");
    await box.fill("Please walk me through planning a product launch, step by step, with owners and dates for each step.");
    await box.press("Enter");
    const live = thread(alex, "Kestrel").locator(".thread-live");
    await live.waitFor({ timeout: 10_000 });
    await live.getByText(/\d+ words?/).waitFor();
    const first = await live.locator(".thread-words").innerText();
    await eventually(async () => (await live.locator(".thread-words").innerText()) !== first, { timeout: 5000, interval: 100 });
    await screenshot(alex, "messaging-bot-streaming-1200");
    await live.getByRole("button", { name: "Stop" }).click();
    await eventually(async () => (await thread(alex, "Kestrel").locator(".thread-live").count()) === 0, { timeout: 10_000 });
    // The turn was cancelled: no finished reply is stored for it.
    const messages = await alex.evaluate(async () => {
      const inbox = (await (await fetch("/api/inbox")).json()).data;
      const bot = inbox.agents.find((a) => a.name === "Kestrel");
      return (await (await fetch(`/api/agents/${bot.id}/messages`)).json()).data;
    });
    assert.ok(!messages.some((m) => m.role !== "user" && m.content.includes("Ask me something else any time.")));
    await box.fill("Thanks");
    await eventually(() => alex.getByRole("button", { name: "Send", exact: true }).isEnabled());
  });

  it("a long thread opens with its newest row in place; earlier messages load without moving the view", async () => {
    const alex = await signedIn(people.alex());
    await alex.evaluate(async () => {
      const inbox = (await (await fetch("/api/inbox")).json()).data;
      const general = inbox.conversations.find((c) => c.name === "general");
      for (let i = 1; i <= 130; i++) {
        await fetch(`/api/conversations/${general.id}/messages`, {
          method: "POST",
          headers: { "content-type": "application/json", "idempotency-key": `page-${i}` },
          body: JSON.stringify({ content: `Paging note ${i}` }),
        });
      }
    });
    // The newest row, from the first frame it is in the thread: drawn where it stays.
    await alex.evaluate(() => {
      window.__newestTop = [];
      const watch = () => {
        const body = [...document.querySelectorAll("section.thread .thread-body")].find((b) => b.textContent === "Paging note 130");
        if (body) window.__newestTop.push(Math.round(body.getBoundingClientRect().top));
        if (window.__newestTop.length < 8) requestAnimationFrame(watch);
      };
      requestAnimationFrame(watch);
    });
    await openRow(alex, "general");
    const pane = thread(alex, "general");
    await pane.getByText("Paging note 130", { exact: true }).waitFor();
    await eventually(async () => (await alex.evaluate(() => window.__newestTop.length)) >= 8);
    const tops = await alex.evaluate(() => window.__newestTop);
    assert.ok(Math.max(...tops) - Math.min(...tops) <= 1, `the newest row moved after it was drawn: ${tops.join(", ")}`);
    const scroller = pane.locator(".thread-scroll");
    await scroller.evaluate((el) => (el.scrollTop = 0));
    const earlier = pane.getByRole("button", { name: "Earlier messages" });
    await earlier.waitFor();
    const anchor = pane.locator(".thread-row").filter({ hasText: /Paging note \d+/ }).first();
    const id = await anchor.getAttribute("data-message-id");
    const before = (await anchor.locator(".thread-body").boundingBox()).y;
    await earlier.click();
    await eventually(async () => (await pane.getByRole("button", { name: "Loading…" }).count()) === 0);
    await alex.waitForTimeout(300);
    const again = pane.locator(`.thread-row[data-message-id="${id}"] .thread-body`);
    const afterY = (await again.boundingBox()).y;
    assert.ok(Math.abs(afterY - before) <= 4, `view moved by ${afterY - before}px`);
    assert.ok((await scroller.evaluate((el) => el.scrollTop)) > 0);

    // Scrolled up, a new message from someone else neither moves the view nor marks it read.
    const reads = [];
    alex.on("request", (r) => {
      if (r.method() === "POST" && r.url().endsWith("/read")) reads.push(r.url());
    });
    const top = await scroller.evaluate((el) => el.scrollTop);
    const sam = await signedIn(people.sam());
    await sam.evaluate(async () => {
      const inbox = (await (await fetch("/api/inbox")).json()).data;
      const general = inbox.conversations.find((c) => c.name === "general");
      await fetch(`/api/conversations/${general.id}/messages`, {
        method: "POST",
        headers: { "content-type": "application/json", "idempotency-key": "late-news" },
        body: JSON.stringify({ content: "Late news from Sam" }),
      });
    });
    await alex.waitForTimeout(5000);
    assert.equal(await scroller.evaluate((el) => el.scrollTop), top);
    assert.deepEqual(reads, []);
    await pane.getByRole("button", { name: "Jump to latest message" }).click();
    await pane.getByText("Late news from Sam").waitFor();
    await eventually(() => reads.length > 0);
  });

  it("a shared bot answers at once, with no activity polling or live row", async () => {
    const alex = await signedIn(people.alex());
    const polls = [];
    alex.on("request", (r) => {
      if (r.url().includes("/activity")) polls.push(r.url());
    });
    await openRow(alex, "Atlas");
    await composer(alex, "Ask Atlas").fill("Find me three sources on launch planning.");
    await composer(alex, "Ask Atlas").press("Enter");
    await thread(alex, "Atlas").getByText("Ask me something else any time.").waitFor();
    assert.equal(await thread(alex, "Atlas").locator(".thread-live").count(), 0);
    // The answer came with the send, so nothing is left waiting for it.
    await eventually(async () => (await thread(alex, "Atlas").getByText("Percolating…").count()) === 0, { timeout: 3000 });
    const atlas = (await inboxOf(alex)).agents.find((a) => a.name === "Atlas");
    assert.deepEqual(polls.filter((url) => url.includes(atlas.id)), []);
  });

  it("pins an entry to the top, archives it and restores it", async () => {
    const alex = await signedIn(people.alex());
    const rows = list(alex).locator(".inbox-row-name");
    await list(alex).getByRole("button", { name: "Options for launch in Riverside Studio" }).click();
    let dialog = alex.getByRole("dialog", { name: "launch" });
    await dialog.getByRole("button", { name: "Pin to top" }).click();
    await eventually(async () => (await rows.nth(1).innerText()) === "launch");

    await list(alex).getByRole("button", { name: "Options for launch in Riverside Studio" }).click();
    dialog = alex.getByRole("dialog", { name: "launch" });
    await dialog.getByRole("button", { name: "Archive" }).click();
    await eventually(async () => (await list(alex).locator(".inbox-row-name", { hasText: /^launch$/ }).count()) === 0);

    await list(alex).getByRole("button", { name: /^Filter messages/ }).click();
    await alex.getByRole("dialog", { name: "Filter messages" }).getByRole("listitem").filter({ hasText: "Archived chats" }).click();
    await list(alex).locator(".inbox-row-main", { hasText: "launch" }).click();
    await alex.getByRole("dialog", { name: "launch" }).getByRole("button", { name: "Move to inbox" }).click();
    await list(alex).getByText("No archived chats").waitFor();
    await screenshot(alex, "messaging-archived-empty-1200");

    await list(alex).getByRole("button", { name: /^Filter messages/ }).click();
    await alex.getByRole("dialog", { name: "Filter messages" }).getByRole("listitem").filter({ hasText: /^All$/ }).click();
    await list(alex).locator(".inbox-row-name", { hasText: /^launch$/ }).waitFor();
    await alex.setViewportSize(NARROW);
    await alex.getByRole("button", { name: "Back to messages" }).click().catch(() => {});
    await list(alex).locator(".inbox-row-name", { hasText: /^launch$/ }).waitFor();
    await screenshot(alex, "messaging-inbox-500");
    await alex.setViewportSize(WIDE);
    // The service keeps the change: a fresh page shows the same order.
    await alex.reload();
    await shellShown(alex);
    await list(alex).locator(".inbox-row-name", { hasText: /^launch$/ }).waitFor();
    const inbox = await inboxOf(alex);
    assert.equal(Object.keys(inbox.pins.folders).length, 0);
    assert.ok(inbox.pins.revision >= 3);
  });

  it("opens a private chat from a one-time chat code", async () => {
    const sam = await signedIn(people.sam());
    await sam.getByRole("button", { name: "New message" }).click();
    const finder = sam.getByRole("dialog", { name: "New message" });
    await finder.getByText("Invite or enter a chat code").click();
    await finder.getByRole("button", { name: "Generate a one-time code" }).click();
    const code = (await finder.locator(".chat-code-shown code").innerText()).trim();
    assert.match(code, /^\S{6,}$/);
    await screenshot(sam, "messaging-chat-code-1200");

    const { page: stranger } = await browserPage(NARROW);
    await stranger.goto(service.origin);
    const account = newAccount("coder");
    await signUp(stranger, account);
    await shellShown(stranger);
    await stranger.getByRole("button", { name: "New message" }).click();
    const theirs = stranger.getByRole("dialog", { name: "New message" });
    await theirs.getByText("Invite or enter a chat code").click();
    await theirs.getByLabel("Enter a code").fill(`  ${code.toUpperCase()} `);
    await theirs.getByRole("button", { name: "Open private chat" }).click();
    await stranger.getByRole("heading", { name: "Sam Patel" }).waitFor();
    await screenshot(stranger, "messaging-chat-by-code-500");
    await composer(stranger, "Message Sam Patel").fill("Hi Sam, this is the code chat.");
    await composer(stranger, "Message Sam Patel").press("Enter");
    await thread(stranger, "Sam Patel").locator(".thread-row").getByText("Hi Sam, this is the code chat.").first().waitFor();
    await stranger.waitForTimeout(500);
    assert.equal(await thread(stranger, "Sam Patel").getByText("Hi Sam, this is the code chat.").count(), 1);

    // A new bot with a blank name is called "Assistant" and opens at once.
    await stranger.getByRole("button", { name: "Back to messages" }).click();
    await stranger.getByRole("button", { name: "New message" }).click();
    await stranger.getByRole("dialog", { name: "New message" }).getByRole("button", { name: "New AI" }).click();
    const form = stranger.getByRole("dialog", { name: "New AI" });
    await form.getByText("Only you can see this bot and its chat. Replies use your AI settings.").waitFor();
    await form.getByRole("button", { name: "Start chat" }).click();
    await thread(stranger, "Assistant").waitFor();
    await composer(stranger, "Ask Assistant").waitFor();
    await screenshot(stranger, "messaging-new-bot-500");
  });

  it("creates a team, switches to it and back", async () => {
    const alex = await signedIn(people.alex());
    await alex.getByRole("navigation", { name: "Main" }).first().getByRole("button", { name: "Team" }).click();
    await alex.getByRole("button", { name: /^Switch workspace, / }).click();
    let dialog = alex.getByRole("dialog", { name: "Workspaces" });
    await dialog.getByRole("button", { name: "New team" }).click();
    const form = alex.getByRole("dialog", { name: "New team" });
    await form.getByLabel("Team name").fill("E2E Crew");
    await form.getByRole("button", { name: "Create team" }).click();
    await alex.getByRole("button", { name: "Switch workspace, E2E Crew" }).waitFor();
    await screenshot(alex, "messaging-team-created-1200");

    await alex.getByRole("button", { name: "Switch workspace, E2E Crew" }).click();
    dialog = alex.getByRole("dialog", { name: "Workspaces" });
    await dialog.getByRole("listitem").filter({ hasText: "Riverside Studio" }).click();
    await alex.getByRole("button", { name: "Switch workspace, Riverside Studio" }).waitFor();
  });

  it("keeps drafts per conversation and writes formatting marks", async () => {
    const alex = await signedIn(people.alex());
    await openRow(alex, "Jordan Lee");
    const box = composer(alex, "Message Jordan Lee");
    await box.fill("make this bold please");
    await openRow(alex, "general");
    assert.equal(await composer(alex, "Message general").inputValue(), "");
    await openRow(alex, "Jordan Lee");
    assert.equal(await box.inputValue(), "make this bold please");

    // Typing touches only the composer: the message list's DOM does not change.
    await alex.evaluate(() => {
      window.__listChanges = 0;
      const list = document.querySelector("section.thread .thread-virtual");
      new MutationObserver((r) => (window.__listChanges += r.length)).observe(list, { subtree: true, childList: true, characterData: true, attributes: true });
    });
    await box.press("End");
    await alex.keyboard.type(" now", { delay: 20 });
    await box.fill("make this bold please");
    assert.equal(await alex.evaluate(() => window.__listChanges), 0);

    await box.evaluate((el) => el.setSelectionRange(10, 14));
    await alex.getByRole("button", { name: "Format message" }).click();
    await alex.getByRole("group", { name: "Formatting tools" }).getByRole("button", { name: "Bold" }).click();
    assert.equal(await box.inputValue(), "make this **bold** please");
    await alex.getByRole("button", { name: "Preview formatting" }).click();
    await alex.getByRole("region", { name: "Message preview" }).locator("strong", { hasText: "bold" }).waitFor();
    await alex.getByRole("button", { name: "Quick emoji" }).click();
    await alex.getByRole("group", { name: "Quick emoji" }).getByRole("button", { name: "🎉" }).click();
    assert.match(await box.inputValue(), /🎉/);
    await screenshot(alex, "messaging-composer-1200");
    await box.fill("");
  });

  it("edits a bot’s persona from its conversation header", async () => {
    const alex = await signedIn(people.alex());
    await openRow(alex, "Kestrel");
    await thread(alex, "Kestrel").getByRole("button", { name: "Edit persona" }).click();
    let sheet = alex.getByRole("dialog", { name: "Edit persona" });
    const role = sheet.getByLabel("Role");
    await role.waitFor();
    const save = sheet.getByRole("button", { name: "Save persona" });
    assert.equal(await save.isDisabled(), true);
    await role.fill("Launch planner");
    await sheet.getByLabel("Instructions").fill("Answer in three bullet points.");
    await sheet.getByText("30 / 8,000").waitFor();
    await screenshot(alex, "messaging-persona-1200");
    await save.click();
    await sheet.waitFor({ state: "detached" });

    await thread(alex, "Kestrel").getByRole("button", { name: "Edit persona" }).click();
    sheet = alex.getByRole("dialog", { name: "Edit persona" });
    assert.equal(await sheet.getByLabel("Role").inputValue(), "Launch planner");
    assert.equal(await sheet.getByLabel("Instructions").inputValue(), "Answer in three bullet points.");
  });
});

describe("messaging, continued", () => {
  it("updates a channel widget and keeps a team conversation with a person read-only", async () => {
    const alex = await signedIn(people.alex());
    await openRow(alex, "launch");
    const pane = thread(alex, "launch");
    await pane.getByText("Launch checklist").waitFor();
    await pane.getByText("50%").waitFor();
    await pane.getByRole("button", { name: "+25%" }).click();
    await pane.getByText("75%").waitFor({ timeout: 10_000 });
    await screenshot(alex, "messaging-widgets-1200");

    // Sam is a contact with only a team conversation: its options open the history itself,
    // which shows the footer in place of the composer.
    await list(alex).getByRole("button", { name: "Options for Sam Patel" }).click();
    const options = alex.getByRole("dialog", { name: "Sam Patel" });
    await options.getByText("Earlier team conversations stay in their original workspaces.").waitFor();
    await options.locator(".sheet-option.history").first().click();
    const history = thread(alex, "Sam Patel");
    await history.getByText("Can you look at the invoice template when you have a minute?").waitFor();
    assert.equal(await history.locator("textarea").count(), 0);
    await screenshot(alex, "messaging-history-1200");
    await history.getByRole("button", { name: "Continue in private chat" }).click();
    await eventually(async () => (await alex.locator("section.thread .thread-status").innerText()) === "Private chat");
    await composer(alex, "Message Sam Patel").waitFor();
  });
});
