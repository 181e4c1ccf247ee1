// The signed-in shell at both widths, the Ctrl-K shortcut and a dialog, in headless Chromium.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launchBrowser, screenshot } from "./lib/browser.mjs";
import { startService } from "./lib/service.mjs";
import { newAccount, shellShown, signUp } from "./lib/ui.mjs";

let service;
let browser;
let page;
before(async () => {
  service = await startService();
  browser = await launchBrowser();
  page = await browser.newPage({ width: 1200, height: 820 });
  await page.goto(service.origin);
  await signUp(page, newAccount("shell"));
  await shellShown(page);
});
after(async () => {
  await browser?.close();
  await service?.stop();
});

test("at 1200 px: navigation rail, list column and content column", async () => {
  await page.setViewportSize({ width: 1200, height: 820 });
  const rail = page.locator("nav.rail");
  await rail.waitFor();
  const railBox = await rail.boundingBox();
  assert.equal(Math.round(railBox.width), 84);
  const list = await page.locator(".list-column").boundingBox();
  // 29 % of 1200 px is 348 px, inside the 338–415 px range.
  assert.ok(Math.abs(list.width - 348) <= 2, `list column is ${list.width} px`);
  assert.equal(await page.locator(".content-column").isVisible(), true);
  assert.equal(await page.locator("nav.floating-nav").count(), 0);
  for (const name of ["Messages", "Tasks"]) {
    assert.equal(await rail.getByRole("button", { name }).isVisible(), true);
  }
  assert.equal(await rail.getByRole("button", { name: "Messages" }).getAttribute("aria-current"), "page");
  await screenshot(page, "shell-1200");
});

test("at 500 px: one pane at a time, with a floating navigation bar on the list", async () => {
  await page.setViewportSize({ width: 500, height: 820 });
  try {
    // My Bot was open on the wide window: the narrow shell shows only the conversation.
    await page.locator(".shell.narrow.chatting").waitFor();
    assert.equal(await page.locator("nav.rail").count(), 0);
    assert.equal(await page.locator("nav.floating-nav").count(), 0);
    assert.equal(await page.locator(".list-column").count(), 0);
    await screenshot(page, "shell-500-conversation");
    await page.getByRole("button", { name: "Back to messages" }).click();
    await page.locator("nav.floating-nav").waitFor();
    const list = await page.locator(".list-column").boundingBox();
    assert.ok(list.width >= 490, `list column is ${list.width} px`);
    assert.equal(await page.locator(".content-column").count(), 0);
    await screenshot(page, "shell-500");
  } finally {
    await page.setViewportSize({ width: 1200, height: 820 });
  }
  await page.locator("nav.rail").waitFor();
});

test("Ctrl-K goes to Messages and focuses the inbox search", async () => {
  await page.locator("nav.rail").getByRole("button", { name: "Tasks" }).click();
  await page.locator('[data-section="tasks"]').waitFor();
  await page.keyboard.press("Control+k");
  await page.locator('[data-section="messages"]').waitFor();
  const search = page.getByRole("searchbox", { name: "Search chats and bots" }).or(page.getByLabel("Search chats and bots"));
  await search.first().waitFor();
  assert.equal(await search.first().evaluate((el) => el === document.activeElement), true);
});

test("a dialog opens with its title and closes with Escape; Ctrl-K does nothing while it is open", async () => {
  await page.getByRole("button", { name: "My profile" }).click();
  const dialog = page.getByRole("dialog", { name: "Settings" });
  await dialog.waitFor();
  assert.equal(await dialog.getByRole("heading", { level: 2, name: "Settings" }).isVisible(), true);
  await dialog.getByRole("button", { name: "Sign out" }).waitFor();
  await screenshot(page, "dialog-settings");
  await page.keyboard.press("Control+k");
  assert.equal(await dialog.isVisible(), true);
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  // And the backdrop closes it too.
  await page.getByRole("button", { name: "My profile" }).click();
  await dialog.waitFor();
  await page.mouse.click(10, 10);
  await dialog.waitFor({ state: "detached" });
});

test("the colours follow the system's light or dark setting", async () => {
  const background = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  await page.emulateMedia({ colorScheme: "light" });
  const light = await background();
  await page.emulateMedia({ colorScheme: "dark" });
  const dark = await background();
  await screenshot(page, "shell-1200-dark");
  await page.emulateMedia({ colorScheme: "light" });
  assert.equal(light, "rgb(255, 255, 255)");
  assert.notEqual(dark, light);
  const [r, g, b] = dark.match(/\d+/g).map(Number);
  assert.ok(r + g + b < 150, `dark background is ${dark}`);
});
