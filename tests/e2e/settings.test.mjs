// The Settings sheet in headless Chromium against the development service: what opening it
// costs, AI keys and usage, ChatGPT sign-in, bot powers, the profile, alerts and deleting an
// account. Pairing a computer is in settings-pairing.test.mjs.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { screenshot } from "./lib/browser.mjs";
import { useService, WIDE } from "./lib/pages.mjs";
import { startService } from "./lib/service.mjs";
import { expand, newAccount, openThread, shellShown, signIn, signUp } from "./lib/ui.mjs";
import { eventually as soon } from "./lib/wait.mjs";

const { service, browserPage, signedIn } = useService();

async function signedUp(label, viewport = WIDE, on = service) {
  const { browser, page } = await browserPage(viewport);
  await page.goto(on.origin);
  const account = newAccount(label);
  await signUp(page, account);
  await shellShown(page);
  return { browser, page, account };
}

async function openSettings(page) {
  await page.getByRole("button", { name: "My profile" }).click();
  const sheet = page.getByRole("dialog", { name: "Settings" });
  await sheet.getByRole("heading", { name: "AI & privacy" }).waitFor();
  return sheet;
}

const group = (sheet, title) =>
  sheet.locator("section.settings-group", { has: sheet.page().getByRole("button", { name: title, exact: true }) });

async function openGroup(sheet, title) {
  await expand(sheet.getByRole("button", { name: title, exact: true }));
  return group(sheet, title);
}

const eventually = (check, options = {}) => soon(check, { timeout: 10_000, ...options });

/** Sends a message to the user's own bot and waits for the built-in reply. */
async function chatWithOwnBot(page, text) {
  const thread = await openThread(page, "Kestrel");
  const before = await thread.getByText("Ask me something else any time.").count();
  const box = page.getByLabel("Ask Kestrel", { exact: true });
  await box.fill(text);
  await box.press("Enter");
  await eventually(async () => (await thread.locator(".thread-live").count()) === 0 && (await thread.getByText(/Thanks, I read|Noted|Scheduled|I’ll remember/).count()) > before, { timeout: 20_000 });
}

describe("settings", () => {
  it("opening Settings makes exactly two calls while the groups are closed; the sheet at both widths and schemes", async () => {
    // Narrow, so no conversation is open underneath (it would poll); the shell's own polls go on.
    const { page } = await signedUp("settings-open", { width: 500, height: 900 });
    const calls = [];
    page.on("request", (r) => {
      const url = new URL(r.url());
      if (url.pathname.startsWith("/api/") && !["/api/inbox", "/api/teams"].includes(url.pathname)) calls.push(`${r.method()} ${url.pathname}`);
    });
    const sheet = await openSettings(page);
    await sheet.getByText("No calls yet").waitFor();
    await sheet.getByRole("button", { name: "Your computer", exact: true }).waitFor();
    await eventually(async () => (await group(sheet, "Your computer").locator(".settings-group-hint").innerText()) === "Offline");
    await page.waitForTimeout(1500);
    assert.deepEqual(calls.sort(), ["GET /api/agent-bridge/status", "GET /api/ai-usage"]);
    for (const title of ["Your computer", "AI connections", "Connectors and bot powers", "AI usage", "Notifications", "Delete account", "Edit profile"])
      assert.equal(await sheet.getByRole("button", { name: title, exact: true }).getAttribute("aria-expanded"), "false", title);

    // Opening one group builds it: "Your computer" reads the status and the paired computers.
    await openGroup(sheet, "Your computer");
    await sheet.getByText("No computer is connected yet.").waitFor();
    await sheet.getByText("None yet.").waitFor();
    const command = await sheet.locator(".install-command code").innerText();
    assert.equal(command, `curl -fsSL ${service.origin}/bridge/install.sh | sh`);
    await sheet.getByRole("tab", { name: "Windows" }).click();
    assert.equal(await sheet.locator(".install-command code").innerText(), `irm ${service.origin}/bridge/install.ps1 | iex`);
    assert.ok(calls.includes("GET /api/harness") && calls.includes("GET /api/agent-bridge/tokens"), calls.join(", "));

    for (const scheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: scheme });
      for (const width of [1200, 500]) {
        await page.setViewportSize({ width, height: 900 });
        await screenshot(page, `settings-computer-${width}-${scheme}`);
      }
    }
    await page.emulateMedia({ colorScheme: "light" });
    await page.setViewportSize(WIDE);
  });

  it("an API key is saved, replaced and removed, and no answer ever holds it", async () => {
    const { page } = await signedUp("settings-keys");
    const bodies = [];
    page.on("response", async (r) => {
      if (new URL(r.url()).pathname.startsWith("/api/")) bodies.push(await r.text().catch(() => ""));
    });
    const sheet = await openSettings(page);
    const ai = await openGroup(sheet, "AI connections");
    await ai.getByText("Kestrelvane AI").waitFor();
    assert.equal(await ai.getByPlaceholder("Paste key").count(), 1);

    const first = "sk-e2e-first-key-Q8rT";
    await ai.getByLabel("API key").fill(first);
    await ai.getByLabel("Preferred model").fill("  gpt-5-mini ");
    await ai.getByRole("button", { name: "Save key" }).click();
    await ai.getByText("Connection saved").waitFor();
    await ai.getByText("OpenAI · ••••Q8rT").waitFor();
    assert.equal(await ai.getByLabel("API key").inputValue(), "");
    assert.equal(await ai.getByLabel("Preferred model").inputValue(), "gpt-5-mini");
    await screenshot(page, "settings-ai-connections-1200");

    const second = "sk-e2e-second-key-Zz01";
    await ai.getByPlaceholder("Enter a replacement key").fill(second);
    await ai.getByRole("button", { name: "Replace key" }).click();
    await ai.getByText("OpenAI · ••••Zz01").waitFor();
    assert.equal(await ai.getByText("OpenAI · ••••Q8rT").count(), 0);

    // Another provider: the typed key and the result line go when the provider changes.
    await ai.getByLabel("API key").fill("never-sent-key-1234");
    await ai.getByLabel("Provider").selectOption("anthropic");
    assert.equal(await ai.getByLabel("API key").inputValue(), "");
    assert.equal(await ai.getByText("Connection saved").count(), 0);

    await ai.getByRole("button", { name: "Disconnect OpenAI" }).click();
    await ai.getByText("Disconnect OpenAI? Bots using it will need another connection.").waitFor();
    assert.equal(await ai.getByRole("button", { name: "Cancel" }).evaluate((el) => el === document.activeElement), true);
    await ai.getByRole("button", { name: "Disconnect", exact: true }).click();
    await eventually(async () => (await ai.getByText(/OpenAI · ••••/).count()) === 0);
    assert.ok(bodies.length > 5);
    for (const body of bodies) {
      assert.ok(!body.includes(first) && !body.includes(second) && !body.includes("never-sent-key"), body);
    }
  });

  it("usage after a chat with the user's own bot", async () => {
    const { page } = await signedUp("settings-usage");
    let sheet = await openSettings(page);
    await group(sheet, "AI usage").getByText("No calls yet").waitFor();
    await page.keyboard.press("Escape");
    await chatWithOwnBot(page, "Plan a short team offsite");
    sheet = await openSettings(page);
    const usage = group(sheet, "AI usage");
    await usage.locator(".settings-group-hint", { hasText: / tokens$/ }).waitFor();
    await openGroup(sheet, "AI usage");
    await usage.getByText("Last 30 days").waitFor();
    const row = usage.locator(".usage-rows li").first();
    assert.equal(await row.locator(".usage-model").innerText(), "kestrelvane-assist-1");
    assert.equal(await row.locator(".settings-note").innerText(), "Kestrelvane AI");
    assert.match(await row.locator(".usage-label").innerText(), /^[\d,]+ tokens$/);
    assert.equal(await usage.getByText(/did not report tokens/).count(), 0);
    await screenshot(page, "settings-usage-1200");
  });

  it("the ChatGPT sign-in goes only to OpenAI's sign-in origin", async () => {
    // The right origin: the page navigates there (the request is answered here, not by OpenAI).
    const { page } = await signedUp("settings-chatgpt");
    let asked = null;
    await page.route("https://auth.openai.com/**", (route) => {
      asked = route.request().url();
      return route.fulfill({ status: 200, contentType: "text/html", body: "<title>Sign in</title><p>OpenAI stand-in</p>" });
    });
    const sheet = await openSettings(page);
    const ai = await openGroup(sheet, "AI connections");
    await ai.getByRole("button", { name: "Sign in with ChatGPT" }).click();
    await page.waitForURL(/^https:\/\/auth\.openai\.com\/oauth\/authorize\?/);
    assert.match(asked, /^https:\/\/auth\.openai\.com\/oauth\/authorize\?response_type=code&state=[\w-]{40,}$/);

    // A service that answers another origin: refused before any navigation.
    const foreign = await startService({ extraArgs: ["--openai-authorize-url", "https://auth.openai.com.example.test/authorize"] });
    try {
      const other = await signedUp("settings-chatgpt-foreign", WIDE, foreign);
      let left = false;
      await other.page.route("https://**", (route) => {
        left = true;
        return route.abort();
      });
      const otherSheet = await openSettings(other.page);
      const otherAi = await openGroup(otherSheet, "AI connections");
      await otherAi.getByRole("button", { name: "Sign in with ChatGPT" }).click();
      await otherAi.getByText("Invalid sign-in location.").waitFor();
      assert.equal(left, false);
      assert.equal(new URL(other.page.url()).origin, foreign.origin);
    } finally {
      await foreign.stop();
    }
  });

  it("bot powers: connectors, a memory kept from chat, and the persona", async () => {
    const { page } = await signedUp("settings-powers");
    await chatWithOwnBot(page, "remember that the launch is on Friday");
    const sheet = await openSettings(page);
    const powers = await openGroup(sheet, "Connectors and bot powers");

    // GitHub refuses a token of the wrong form before sending anything.
    const posts = [];
    page.on("request", (r) => {
      if (r.method() === "POST" && new URL(r.url()).pathname === "/api/connectors") posts.push(r.postData());
    });
    await powers.getByRole("button", { name: "Connect GitHub" }).click();
    await powers.getByLabel("Personal access token").fill("not-a-token");
    await powers.getByRole("button", { name: "Connect", exact: true }).click();
    await powers.getByText(/github_pat_/).first().waitFor();
    assert.equal(posts.length, 0);
    await powers.getByRole("button", { name: "Cancel" }).click();

    // An http:// server is not accepted; an https:// one is added, switched off, synced and removed.
    await powers.locator("summary", { hasText: "Add connector" }).click();
    const addButton = powers.locator("form button[type=submit]", { hasText: "Add connector" });
    await powers.getByLabel("Name").fill("Docs");
    await powers.getByLabel("Server address").fill("http://docs.example.test/mcp");
    await addButton.click();
    assert.equal(await powers.getByLabel("Server address").evaluate((el) => el.validity.valid), false);
    assert.equal(posts.length, 0);
    await powers.getByLabel("Server address").fill("https://docs.example.test/mcp");
    await addButton.click();
    const item = powers.locator(".powers-item", { hasText: "Docs" });
    await item.getByText("docs.example.test").waitFor();
    assert.equal(posts.length, 1);
    const toggle = item.getByRole("switch", { name: "Let bots use Docs" });
    assert.equal(await toggle.isChecked(), true);
    await toggle.click();
    await eventually(async () => !(await toggle.isChecked()) && (await toggle.isEnabled()));
    await item.getByRole("button", { name: "Sync" }).click();
    await item.getByRole("button", { name: "Sync" }).waitFor();
    await item.getByRole("button", { name: "Remove Docs" }).click();
    await item.getByRole("button", { name: "Remove", exact: true }).click();
    await eventually(async () => (await powers.locator(".powers-item", { hasText: "Docs" }).count()) === 0);

    // The memory the bot kept in chat, removed here.
    const memory = powers.locator(".powers-item", { hasText: "the launch is on Friday" });
    await memory.waitFor();
    await memory.getByRole("button", { name: "Remove memory 1" }).click();
    await memory.getByRole("button", { name: "Remove", exact: true }).click();
    await eventually(async () => (await powers.getByText("the launch is on Friday").count()) === 0);

    // The persona.
    await powers.getByRole("button", { name: "Edit persona for Kestrel" }).click();
    const form = powers.getByRole("form", { name: "Persona for Kestrel" });
    await form.getByLabel("Role").fill("Launch planner");
    await form.getByRole("button", { name: "Save persona" }).click();
    await powers.getByText("Saved.").waitFor();
    const role = await page.evaluate(async () => {
      const inbox = (await (await fetch("/api/inbox")).json()).data;
      const bot = inbox.agents.find((a) => a.name === "Kestrel");
      return (await (await fetch(`/api/agents/${bot.id}`)).json()).data.role;
    });
    assert.equal(role, "Launch planner");
    await screenshot(page, "settings-powers-1200");
  });

  it("the profile is saved and shown in the shell", async () => {
    const { page } = await signedUp("settings-profile");
    const sheet = await openSettings(page);
    const profile = await openGroup(sheet, "Edit profile");
    await profile.getByLabel("First name").fill("Robin");
    await profile.getByLabel("Last name").fill("Quill");
    await profile.getByRole("button", { name: "Save profile" }).click();
    await group(sheet, "Edit profile").locator(".settings-group-hint", { hasText: "Saved" }).waitFor();
    await sheet.locator(".settings-who strong", { hasText: "Robin Quill" }).waitFor();
    await page.keyboard.press("Escape");
    // The shell's avatar button shows the new initials.
    await page.getByRole("button", { name: "My profile" }).getByText("RQ").waitFor();
  });

  it("message alerts: on when notifications are granted, refused when they are denied", async () => {
    const granted = await signedUp("settings-alerts");
    await granted.browser.context.grantPermissions(["notifications"], { origin: service.origin });
    let sheet = await openSettings(granted.page);
    let alerts = await openGroup(sheet, "Notifications");
    const toggle = alerts.getByRole("switch", { name: "Message alerts" });
    assert.equal(await toggle.innerText(), "Off");
    await toggle.click();
    await eventually(async () => (await toggle.innerText()) === "On");
    const stored = await granted.page.evaluate(() => Object.entries(localStorage).filter(([k]) => k.startsWith("kestrelvane.alerts.")));
    assert.equal(stored.length, 1);
    assert.equal(stored[0][1], "yes");
    await toggle.click();
    await eventually(async () => (await toggle.innerText()) === "Off");

    const denied = await signedUp("settings-alerts-denied");
    await denied.page.evaluate(() => {
      // The device refuses whatever is asked.
      Object.defineProperty(Notification, "permission", { get: () => "denied" });
      Notification.requestPermission = async () => "denied";
    });
    sheet = await openSettings(denied.page);
    alerts = await openGroup(sheet, "Notifications");
    await alerts.getByRole("switch", { name: "Message alerts" }).click();
    await alerts.getByText("Allow notifications in your device settings to enable alerts.").waitFor();
    assert.equal(await alerts.getByRole("switch", { name: "Message alerts" }).innerText(), "Off");
    assert.equal(await denied.page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith("kestrelvane.alerts.")).length), 0);
  });

  it("account deletion needs the exact e-mail; afterwards sign-in fails and shared history stays", async () => {
    const { page, account } = await signedUp("settings-delete");
    // The account joins the seeded team and writes in its channel.
    const demoBrowser = await signedIn(service.demo);
    const invite = await demoBrowser.page.evaluate(async () => (await (await fetch("/api/teams")).json()).data.find((t) => t.name === "Riverside Studio").invite_code);
    const text = `Notes from a leaving member ${Date.now()}`;
    await page.evaluate(async ({ invite, text }) => {
      const headers = { "content-type": "application/json" };
      const joined = await (await fetch("/api/teams/join", { method: "POST", headers, body: JSON.stringify({ invite_code: invite }) })).json();
      const inbox = (await (await fetch("/api/inbox")).json()).data;
      const general = inbox.conversations.find((c) => c.team_id === joined.data.team.id && c.name === "general");
      await fetch(`/api/conversations/${general.id}/messages`, { method: "POST", headers, body: JSON.stringify({ content: text }) });
    }, { invite, text });

    const sheet = await openSettings(page);
    const remove = await openGroup(sheet, "Delete account");
    await remove.getByText("This permanently deletes your personal account and data. Shared team history remains.").waitFor();
    const field = remove.getByLabel(`Type ${account.email} to confirm`);
    const button = remove.getByRole("button", { name: "Permanently delete account" });
    await field.fill(account.email.toUpperCase());
    assert.equal(await button.isDisabled(), true);
    await field.fill(account.email);
    assert.equal(await button.isEnabled(), true);
    await screenshot(page, "settings-delete-1200");
    await button.click();
    await page.getByText("Sign in to Messages").waitFor();

    await signIn(page, account);
    await page.getByText("Invalid email or password.").waitFor();
    // The team's history keeps what the account wrote.
    const kept = await demoBrowser.page.evaluate(async (text) => {
      const inbox = (await (await fetch("/api/inbox")).json()).data;
      const general = inbox.conversations.find((c) => c.name === "general");
      const page = (await (await fetch(`/api/conversations/${general.id}/messages`)).json()).data;
      return JSON.stringify(page).includes(text);
    }, text);
    assert.equal(kept, true);
  });
});
