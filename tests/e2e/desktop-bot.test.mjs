// A bot conversation in the real desktop host window (under Xvfb, driven by WebKitWebDriver)
// against the development service over HTTPS. The desktop opens no event stream: the live row
// follows the activity poll, and the stored reply replaces it.
import assert from "node:assert/strict";
import { test } from "node:test";
import { desktopMissing as missing, saveWindowScreenshot, useDesktopWindow } from "./lib/desktop.mjs";

const desktop = useDesktopWindow("kv-e2e-desktop-bot-");

test("a bot reply follows the activity poll in the desktop window", { skip: missing ?? false }, async () => {
  const { service, session } = desktop;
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
    await saveWindowScreenshot(session, "desktop-bot-failed");
  }
  assert.ok(live, "live row shown");
  assert.ok(
    await session.waitFor("return document.querySelector('.thread-live button') && document.querySelector('.thread-live button').textContent === 'Stop'"),
  );
  await saveWindowScreenshot(session, "desktop-bot-live");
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
  await saveWindowScreenshot(session, "desktop-bot-reply");
});
