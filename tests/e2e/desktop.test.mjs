// The sign-in flow in the real desktop host window (under Xvfb, driven by WebKitWebDriver)
// against the development service over HTTPS: the page signs in through api_request, the shell
// appears, and nothing the page holds or receives carries the session token.
import assert from "node:assert/strict";
import { test } from "node:test";
import { desktopMissing as missing, saveWindowScreenshot, useDesktopWindow } from "./lib/desktop.mjs";

const desktop = useDesktopWindow("kv-e2e-desktop-");

// Session tokens are 32 random bytes in unpadded base64url.
const TOKEN_SHAPE = /[A-Za-z0-9_-]{43}/;

test("desktop sign-in through api_request, and the page never holds the token", { skip: missing ?? false }, async () => {
  const { service, session } = desktop;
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
  await saveWindowScreenshot(session, "desktop-signed-in");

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
