// The computer bridge end to end: a user pairs the bridge program, approves it in the browser,
// and a message to their own bot is answered on "their computer" by a stand-in tool, the reply
// streaming into the thread. The service runs over HTTPS because the bridge only talks HTTPS; the
// bridge trusts the service's own CA, the test browser skips certificate checks.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, describe, it } from "node:test";
import { chromium } from "playwright-core";
import { chromiumPath, screenshot } from "./lib/browser.mjs";
import { repoRoot } from "./lib/paths.mjs";
import { startService } from "./lib/service.mjs";
import { shellShown, signIn } from "./lib/ui.mjs";

const bridgeBinary = process.env.KV_BRIDGE
  ? resolve(process.env.KV_BRIDGE)
  : resolve(repoRoot, "build/default/runner/kestrelvane-agent-bridge");
const fixtures = resolve(repoRoot, "runner/tests/fixtures");

let service;
let home;
let browser;
const children = [];

/** Runs the bridge program with its own home folder and the fixtures in place of the tools. */
function bridge(args) {
  const child = spawn(bridgeBinary, args, {
    stdio: ["ignore", "pipe", "pipe"],
    env: {
      PATH: `${fixtures}:/usr/bin:/bin`,
      HOME: home,
      TMPDIR: home,
      SSL_CERT_FILE: service.ca,
      KESTRELVANE_API_URL: service.origin,
      // Where no desktop is running, the address opener uses this instead of a real browser.
      BROWSER: "true",
    },
  });
  let output = "";
  child.stdout.on("data", (c) => (output += c.toString()));
  child.stderr.on("data", (c) => (output += c.toString()));
  children.push(child);
  const exited = new Promise((r) => child.once("exit", (code) => r(code)));
  return { child, output: () => output, exited };
}

async function eventually(check, { timeout = 15_000, interval = 100 } = {}) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    const value = await check();
    if (value) return value;
    await new Promise((r) => setTimeout(r, interval));
  }
  throw new Error("condition not met in time");
}

before(async () => {
  if (!existsSync(bridgeBinary)) throw new Error(`bridge not built: ${bridgeBinary}`);
  service = await startService({ https: true });
  home = await mkdtemp(join(tmpdir(), "kv-e2e-bridge-"));
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args });
});

after(async () => {
  for (const c of children) if (c.exitCode === null) c.kill("SIGTERM");
  await Promise.all(children.map((c) => (c.exitCode === null ? new Promise((r) => c.once("exit", r)) : null)));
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
    const code = await eventually(() => /Enter code: ([A-Z]{4}-[A-Z]{4})/.exec(login.output())?.[1]);
    const approved = await page.evaluate(async (userCode) => {
      const lookup = await (await fetch(`/api/agent-bridge/pair/lookup?code=${userCode}`)).json();
      const answer = await fetch("/api/agent-bridge/pair/approve", {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({ user_code: userCode, decision: "approve", enable_bridge: true }),
      });
      return { lookup: lookup.data.status, status: (await answer.json()).data.status };
    }, code);
    assert.deepEqual(approved, { lookup: "pending", status: "approved" });
    assert.equal(await login.exited, 0, login.output());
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
