// The sign-in flow in the real desktop host window (under Xvfb, driven by WebKitWebDriver)
// against the development service over HTTPS: the page signs in through api_request, the shell
// appears, and nothing the page holds or receives carries the session token.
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
  home = await mkdtemp(join(tmpdir(), "kv-e2e-desktop-"));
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
  session = await startSession(driver, host, [
    "--kv-test-automation",
    `--kv-test-origin=${service.origin}`,
    `--kv-test-ca=${service.ca}`,
  ]);
});

after(async () => {
  await session?.end();
  await driver?.stop();
  await service?.stop();
  if (home) await rm(home, { recursive: true, force: true });
});

// Session tokens are 32 random bytes in unpadded base64url.
const TOKEN_SHAPE = /[A-Za-z0-9_-]{43}/;

test("desktop sign-in through api_request, and the page never holds the token", { skip: missing ?? false }, async () => {
  assert.ok(service.demo, "the service prints its demo sign-in");
  assert.equal(await session.title(), "Messages · Kestrelvane");
  assert.ok(await session.waitFor("return document.body.innerText.includes('Sign in to Messages')"), "sign-in form shown");
  // The desktop offers no password reset link.
  assert.equal(await session.execute("return document.body.innerText.includes('Forgot password?')"), false);

  await (await session.find('input[name="email"]')).type(service.demo.email);
  await (await session.find('input[name="password"]')).type(service.demo.password);
  await (await session.find('button[type="submit"]')).click();
  assert.ok(await session.waitFor("return document.querySelector('nav[aria-label=\"Main\"]') !== null", 30_000), "shell shown");
  assert.ok(await session.waitFor("return document.querySelector('h1') && document.querySelector('h1').textContent === 'Messages'"));

  // The window as the user sees it once My Bot's conversation has loaded.
  await session.waitFor("return !document.body.innerText.includes('Loading messages…')", 5_000);
  mkdirSync(artifactsDir, { recursive: true });
  writeFileSync(join(artifactsDir, "desktop-signed-in.png"), Buffer.from(await session.screenshot(), "base64"));

  // What the page can learn: its storage, cookies and document, and the auth answers the host
  // gives it (asked again here, as the client asks them).
  const state = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const invoke = window.__kestrelvaneInvoke;
    (async () => {
      const session = await invoke("api_request", { method: "GET", path: "/api/auth/get-session", body: null });
      const signIn = await invoke("api_request", {
        method: "POST", path: "/api/auth/sign-in/email", body: { email: arguments[0], password: arguments[1] } });
      const inbox = await invoke("api_request", { method: "GET", path: "/api/inbox", body: null });
      const stored = [];
      for (const area of [localStorage, sessionStorage])
        for (let i = 0; i < area.length; i++) stored.push(area.key(i), area.getItem(area.key(i)));
      done({ session, signIn, inboxStatus: inbox.status, cookie: document.cookie, stored, html: document.documentElement.outerHTML });
    })().catch((e) => done({ error: String(e) }));`, [service.demo.email, service.demo.password]);
  assert.equal(state.error, undefined);
  for (const answer of [state.session, state.signIn]) {
    assert.equal(answer.status, 200);
    assert.deepEqual(Object.keys(answer.data), ["user"]);
    assert.deepEqual(Object.keys(answer.data.user).sort(), ["email", "id", "image", "name"]);
  }
  // The new sign-in took effect in the host: the next call is authorised.
  assert.equal(state.inboxStatus, 200);
  assert.equal(state.cookie, "");
  for (const text of [JSON.stringify(state.session), JSON.stringify(state.signIn), JSON.stringify(state.stored), state.html]) {
    assert.doesNotMatch(text.replace(/"id":"[^"]*"/g, ""), TOKEN_SHAPE);
  }

});
