// A bot conversation in the real desktop host window (under Xvfb, driven by WebKitWebDriver)
// against the development service over HTTPS. The desktop opens no event stream: the live row
// follows the activity poll, and the stored reply replaces it.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, test } from "node:test";
import { artifactsDir, repoRoot } from "./lib/paths.mjs";
import { startService } from "./lib/service.mjs";
import { startDriver, startSession } from "./lib/webdriver.mjs";

const host = process.env.KV_DESKTOP_TEST_HOST
  ? resolve(process.env.KV_DESKTOP_TEST_HOST)
  : resolve(repoRoot, "build/default/tests/desktop/kestrelvane-desktop-test");
const driverBinary = "/usr/bin/WebKitWebDriver";
const missing = !process.env.DISPLAY
  ? "no display (run under xvfb-run)"
  : !existsSync(host)
    ? `desktop test host not built: ${host}`
    : !existsSync(driverBinary)
      ? "WebKitWebDriver is not installed"
      : null;

let service;
let driver;
let session;
let home;

before(async () => {
  if (missing) return;
  service = await startService({ https: true });
  home = await mkdtemp(join(tmpdir(), "kv-e2e-desktop-bot-"));
  for (const dir of ["Downloads", ".config", ".cache", ".local/share"]) mkdirSync(join(home, dir), { recursive: true });
  driver = await startDriver({
    binary: driverBinary,
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: join(home, ".config"),
      XDG_CACHE_HOME: join(home, ".cache"),
      XDG_DATA_HOME: join(home, ".local/share"),
      WEBKIT_DISABLE_COMPOSITING_MODE: "1",
    },
  });
  session = await startSession(driver, host, ["--kv-test-automation", `--kv-test-origin=${service.origin}`, `--kv-test-ca=${service.ca}`]);
});

after(async () => {
  await session?.end();
  await driver?.stop();
  await service?.stop();
  if (home) await rm(home, { recursive: true, force: true });
});

test("a bot reply follows the activity poll in the desktop window", { skip: missing ?? false }, async () => {
  assert.ok(await session.waitFor("return document.body.innerText.includes('Sign in to Messages')"));
  await (await session.find('input[name="email"]')).type(service.demo.email);
  await (await session.find('input[name="password"]')).type(service.demo.password);
  await (await session.find('button[type="submit"]')).click();
  // My Bot opens by itself on a wide window.
  assert.ok(await session.waitFor("return document.querySelector('textarea[aria-label=\"Ask Kestrel\"]')", 30_000), "My Bot shown");

  // Watch the live row from inside the page: every distinct text it shows, and any event stream.
  await session.execute(`
    window.__seen = [];
    window.__streams = 0;
    const Original = window.EventSource;
    if (Original) window.EventSource = function (...args) { window.__streams += 1; return new Original(...args); };
    const watch = () => {
      const live = document.querySelector('.thread-live .thread-prose');
      const text = live ? live.textContent : null;
      if (text && window.__seen[window.__seen.length - 1] !== text) window.__seen.push(text);
      requestAnimationFrame(watch);
    };
    watch();`);
  await (await session.find('textarea[aria-label="Ask Kestrel"]')).type("What can you do from the desktop window?\uE007");
  const live = await session.waitFor("return document.querySelector('.thread-live')", 10_000);
  if (!live) {
    mkdirSync(artifactsDir, { recursive: true });
    writeFileSync(join(artifactsDir, "desktop-bot-failed.png"), Buffer.from(await session.screenshot(), "base64"));
  }
  assert.ok(live, "live row shown");
  assert.ok(
    await session.waitFor("return document.querySelector('.thread-live button') && document.querySelector('.thread-live button').textContent === 'Stop'"),
  );
  mkdirSync(artifactsDir, { recursive: true });
  writeFileSync(join(artifactsDir, "desktop-bot-live.png"), Buffer.from(await session.screenshot(), "base64"));
  // The finished reply arrives as a message and the live row goes.
  assert.ok(
    await session.waitFor(
      "return !document.querySelector('.thread-live') && document.body.innerText.includes('Ask me something else any time.')",
      30_000,
    ),
    "stored reply shown",
  );
  const seen = await session.execute("return { seen: window.__seen, streams: window.__streams }");
  assert.equal(seen.streams, 0, "no event stream on the desktop");
  assert.ok(seen.seen.length >= 3, `the live text grew over several polls (${seen.seen.length} texts)`);
  writeFileSync(join(artifactsDir, "desktop-bot-reply.png"), Buffer.from(await session.screenshot(), "base64"));
});
