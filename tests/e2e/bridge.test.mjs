// The computer bridge end to end: a user pairs the bridge program, approves it in the browser,
// and a message to their own bot is answered on "their computer" by a stand-in tool, the reply
// streaming into the thread. The service runs over HTTPS because the bridge only talks HTTPS; the
// bridge trusts the service's own CA, the test browser skips certificate checks.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { approvePairing, bridgeBinary, bridgeEnv, eventually, Programs } from "./lib/bridge.mjs";
import { launchChromium, screenshot } from "./lib/browser.mjs";
import { startService } from "./lib/service.mjs";
import { shellShown, signIn } from "./lib/ui.mjs";

let service;
let home;
let browser;
const programs = new Programs();

/** Runs the bridge program with its own home folder and the fixtures in place of the tools. */
const bridge = (args) => programs.start(bridgeBinary, args, bridgeEnv(home, service));

before(async () => {
  if (!existsSync(bridgeBinary)) throw new Error(`bridge not built: ${bridgeBinary}`);
  service = await startService({ https: true });
  home = await mkdtemp(join(tmpdir(), "kv-e2e-bridge-"));
  browser = await launchChromium();
});

after(async () => {
  await programs.stopAll();
  await browser?.close();
  await service?.stop();
  if (home) await rm(home, { recursive: true, force: true });
});

describe("computer bridge", () => {
  it("a paired bridge answers the owner's bot and the reply streams into the thread", async () => {
    const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1200, height: 820 } });
    const page = await context.newPage();
    await page.goto(service.origin);
    await signIn(page, { email: service.demo.email, password: service.demo.password });
    await shellShown(page);

    // Pairing: the bridge prints a code, the owner approves it, the bridge saves its token.
    const login = bridge(["login"]);
    const approved = await approvePairing(page, login, { enable_bridge: true });
    assert.deepEqual(approved, { lookup: "pending", status: "approved" });
    assert.match(login.output(), /\[bridge\] Paired! Credentials saved to .*bridge\.json \(0600\)\./);

    // The daemon runs with the stand-in tools and connects its wake-up socket.
    const daemon = bridge(["run"]);
    await eventually(() => daemon.output().includes("[bridge] Realtime wakeup socket connected."));

    // The owner's bot answers through the claude stand-in.
    const botName = await page.evaluate(async () => {
      const inbox = (await (await fetch("/api/inbox")).json()).data;
      const bot = inbox.agents.find((a) => a.name === "Kestrel");
      await fetch(`/api/agents/${bot.id}`, {
        method: "PATCH",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({ model: "claude-sonnet-4" }),
      });
      return bot.name;
    });
    const list = page.getByRole("region", { name: "Messages" });
    await list.locator(".inbox-row-main").filter({ has: page.locator(".inbox-row-name", { hasText: /^Kestrel$/ }) }).first().click();
    const thread = page.locator("section.thread", { has: page.getByRole("heading", { name: botName }) });
    await thread.waitFor();
    const box = page.getByLabel(`Ask ${botName}`, { exact: true });
    await box.fill("slow please, from my computer");
    await box.press("Enter");

    // While the tool writes, the live row shows its text growing.
    const live = thread.locator(".thread-live");
    await live.getByText(/tick\d+/).first().waitFor({ timeout: 15_000 });
    await screenshot(page, "bridge-reply-streaming-1200");
    // Then the stored reply, from the stand-in tool, replaces the live row.
    await thread.getByText(/Hello from the fixture\./).waitFor({ timeout: 20_000 });
    await eventually(async () => (await thread.locator(".thread-live").count()) === 0);
    await screenshot(page, "bridge-reply-stored-1200");
    assert.match(daemon.output(), /\[bridge\] Replied to turn turn_\w+ \(\d+ chars, session=sess-claude-/);
    await context.close();
  });
});
