// The inbox and its dialogs in headless Chromium against the real development service: an open
// conversation moved into a folder, the start-chat state while a dialog is open, pin and folder
// writes while offline, the My Bot nod, dialogs that load their code, and rows as a screen reader
// reads them.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { screenshot } from "./lib/browser.mjs";
import { NARROW, useService, WIDE } from "./lib/pages.mjs";
import { eventually } from "./lib/wait.mjs";

const { service, signedIn } = useService();

/** Alex, signed in on a fresh page; `setup` runs before the client loads. */
const alex = async (viewport = WIDE, setup) => (await signedIn(service.demo, viewport, setup)).page;

const list = (page) => page.getByRole("region", { name: "Messages" });
const rowName = (page, name) => list(page).locator(".inbox-row-name", { hasText: new RegExp(`^${name}$`) });
const row = (page, name) =>
  list(page).locator(".inbox-row-main", { has: page.locator(".inbox-row-name", { hasText: new RegExp(`^${name}$`) }) });
const thread = (page, name) => page.locator("section.thread", { has: page.getByRole("heading", { name }) });

async function chooseFilter(page, filter) {
  await list(page).getByRole("button", { name: /^Filter messages/ }).click();
  await page.getByRole("dialog", { name: "Filter messages" }).getByRole("listitem").filter({ hasText: new RegExp(`^${filter}$`) }).click();
}

describe("inbox", () => {
  it("archiving the open conversation closes it, and restoring it does not reopen it", async () => {
    const page = await alex();
    await row(page, "launch").click();
    await thread(page, "launch").waitFor();
    await list(page).getByRole("button", { name: "Options for launch in Riverside Studio" }).click();
    await page.getByRole("dialog", { name: "launch" }).getByRole("button", { name: "Archive" }).click();
    await page.getByText("Start a conversation").waitFor();
    assert.equal(await page.locator("section.thread").count(), 0);

    await chooseFilter(page, "Archived chats");
    await row(page, "launch").click();
    await page.getByRole("dialog", { name: "launch" }).getByRole("button", { name: "Move to inbox" }).click();
    await chooseFilter(page, "All");
    await rowName(page, "launch").waitFor();
    // The restored chat is back in the list, but nobody chose it: the pane stays empty.
    await page.waitForTimeout(300);
    assert.equal(await page.locator("section.thread").count(), 0);
    assert.equal(await page.getByText("Start a conversation").isVisible(), true);
  });

  it("shows the start-chat error and its progress in the open dialog, not at the top of the list", async () => {
    const page = await alex();
    await list(page).getByRole("button", { name: "New message" }).click();
    const finder = page.getByRole("dialog", { name: "New message" });
    await finder.getByText("Invite or enter a chat code").click();
    await finder.getByLabel("Enter a code").fill("nosuchcode");
    await finder.getByRole("button", { name: "Open private chat" }).click();
    const error = finder.getByRole("alert");
    await error.waitFor();
    const text = (await error.innerText()).trim();
    assert.notEqual(text, "");
    assert.equal(await list(page).getByText(text).count(), 0, "the error is not repeated behind the dialog");
    await screenshot(page, "inbox-start-error-1200");

    // A bot being created: "Creating…" in the form, nothing behind it.
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.route("**/api/agents", async (route) => {
      if (route.request().method() === "POST") await held;
      return route.continue();
    });
    try {
      await finder.getByRole("button", { name: "New AI" }).click();
      const form = page.getByRole("dialog", { name: "New AI" });
      await form.getByLabel("Bot name").fill("Scout");
      await form.getByRole("button", { name: "Start chat" }).click();
      await form.getByRole("button", { name: "Creating…" }).waitFor();
      assert.equal(await list(page).getByText("Opening private chat…").count(), 0);
      assert.equal(await list(page).locator(".inbox-note").count(), 0);
      release();
      await thread(page, "Scout").waitFor();
    } finally {
      release();
      await page.unroute("**/api/agents");
    }
  });

  it("holds pin and folder writes while the platform is offline and sends them when it is back", async () => {
    const page = await alex();
    const writes = [];
    page.on("request", (r) => {
      if (r.url().endsWith("/api/inbox/pins") && r.method() === "PUT") writes.push(r.url());
    });
    await list(page).getByRole("button", { name: "Options for general in Riverside Studio" }).click();
    const archive = page.getByRole("dialog", { name: "general" }).getByRole("button", { name: "Archive" });
    await archive.waitFor();
    await page.context().setOffline(true);
    await eventually(() => page.evaluate(() => !navigator.onLine));
    await archive.click();
    await eventually(async () => (await rowName(page, "general").count()) === 0);
    await page.waitForTimeout(500);
    assert.deepEqual(writes, []);
    assert.equal(await list(page).getByText("Couldn’t save that change. Try again.").count(), 0);
    assert.equal(await rowName(page, "general").count(), 0, "the change stays applied while it waits");
    await screenshot(page, "inbox-offline-archive-1200");

    await page.context().setOffline(false);
    await eventually(() =>
      page.evaluate(async () => {
        const inbox = (await (await fetch("/api/inbox")).json()).data;
        const general = inbox.conversations.find((c) => c.name === "general");
        return inbox.pins?.folders?.[`room:${general.id}`] === "archived";
      }),
    );
    assert.equal(writes.length, 1);
    assert.equal(await list(page).getByText("Couldn’t save that change. Try again.").count(), 0);
  });

  it("nods the My Bot avatar once per shell, not on each return to Messages", async () => {
    const countNods = async (page) =>
      page.addInitScript(() => {
        window.__nods = 0;
        document.addEventListener("animationstart", (e) => {
          if (e.animationName === "inbox-nod") window.__nods += 1;
        });
      });
    const nods = (page) => page.evaluate(() => window.__nods);

    const wide = await alex(WIDE, countNods);
    await eventually(async () => (await nods(wide)) === 1);
    const rail = wide.locator("nav.rail");
    await rail.getByRole("button", { name: "Tasks" }).click();
    await wide.locator('[data-section="tasks"]').waitFor();
    await rail.getByRole("button", { name: "Messages" }).click();
    await rowName(wide, "Kestrel").waitFor();
    await wide.waitForTimeout(400);
    assert.equal(await nods(wide), 1);

    // On a narrow window the list also leaves while a conversation is open.
    const narrow = await alex(NARROW, countNods);
    await eventually(async () => (await nods(narrow)) === 1);
    await row(narrow, "Jordan Lee").click();
    await narrow.getByRole("button", { name: "Back to messages" }).click();
    await rowName(narrow, "Kestrel").waitFor();
    await narrow.waitForTimeout(400);
    assert.equal(await nods(narrow), 1);
  });

  it("dialogs whose code loads on first use show “Loading…” meanwhile", async () => {
    const page = await alex();
    for (const [chunk, open, title, ready] of [
      ["FilterList", () => list(page).getByRole("button", { name: /^Filter messages/ }).click(), "Filter messages", "Deleted chats"],
      ["EntryOptions", () => list(page).getByRole("button", { name: "Options for Sam Patel" }).click(), "Sam Patel", "Pin to top"],
    ]) {
      let release;
      const held = new Promise((resolve) => (release = resolve));
      const pattern = `**/assets/${chunk}-*.js`;
      await page.route(pattern, async (route) => {
        await held;
        // Unrouted meanwhile when the test failed: nothing left to continue.
        return route.continue().catch(() => {});
      });
      try {
        await open();
        const dialog = page.getByRole("dialog", { name: title });
        await dialog.getByText("Loading…").waitFor();
        release();
        await dialog.getByText(ready).waitFor();
        assert.equal(await dialog.getByText("Loading…").count(), 0);
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "detached" });
      } finally {
        release();
        await page.unroute(pattern);
      }
    }
  });

  it("reads each row’s name once: the avatar beside it is hidden from screen readers", async () => {
    const page = await alex();
    for (const name of ["Jordan Lee", "Kestrel", "Atlas", "Sam Patel"]) {
      const snapshot = await row(page, name).ariaSnapshot();
      const first = snapshot.split("\n")[0];
      const label = first.slice(first.indexOf('button "') + 8, first.lastIndexOf('"'));
      // Apart from the preview (which may mention anyone), the name is read once.
      const preview = await row(page, name).locator(".inbox-row-preview").innerText();
      assert.equal(label.replace(preview, "").split(name).length - 1, 1, `the row reads “${label}”`);
      assert.doesNotMatch(snapshot, new RegExp(`img "${name}"`), snapshot);
    }
  });
});
