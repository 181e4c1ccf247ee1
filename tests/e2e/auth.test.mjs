// Signing up, out and in through the browser against the real development service.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launchBrowser, screenshot } from "./lib/browser.mjs";
import { startService } from "./lib/service.mjs";
import { newAccount, shellShown, signIn, signOut, signUp } from "./lib/ui.mjs";

let service;
let browser;
before(async () => {
  service = await startService();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await service?.stop();
});

test("the page document", async () => {
  const page = await browser.newPage();
  await page.goto(service.origin);
  await page.getByText("Sign in to Messages").waitFor();
  assert.equal(await page.title(), "Messages · Kestrelvane");
  assert.equal(await page.getAttribute("html", "lang"), "en");
  assert.equal(await page.getAttribute('meta[name="color-scheme"]', "content"), "light dark");
  assert.equal(await page.getAttribute('meta[name="robots"]', "content"), "noindex");
  assert.equal(await page.locator("#root").count(), 1);
  assert.match(await page.getAttribute('link[rel="icon"]', "href"), /icon\.svg$/);
  await screenshot(page, "sign-in-1200");
  await page.close();
});

test("sign up, sign out, sign in, and a wrong password", async () => {
  const page = await browser.newPage();
  const account = newAccount("auth");
  await page.goto(service.origin);

  await signUp(page, account);
  await shellShown(page);
  await page.getByRole("heading", { name: "Messages", level: 1 }).waitFor();
  await screenshot(page, "signed-up-shell");

  await signOut(page);
  assert.equal(await page.getByText("Sign in to Messages").isVisible(), true);

  await page.getByLabel("Email").fill(account.email);
  await page.getByLabel("Password").fill("not-the-password");
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
  const alert = page.getByRole("alert");
  await alert.waitFor();
  assert.equal((await alert.textContent())?.trim(), "Invalid email or password.");
  // The password field is emptied as soon as the call starts.
  assert.equal(await page.getByLabel("Password").inputValue(), "");
  await screenshot(page, "wrong-password");

  await signIn(page, account);
  await shellShown(page);

  // A reload keeps the session (the cookie) and starts on Messages.
  await page.reload();
  await shellShown(page);
  await page.getByRole("heading", { name: "Messages", level: 1 }).waitFor();
  await page.close();
});
