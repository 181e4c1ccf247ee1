// The team file library in the real desktop host window (under Xvfb, driven by WebKitWebDriver)
// against the development service over HTTPS: a PNG uploaded through the host as base64, shown
// from the bytes the host read back, and downloaded into Downloads as "Kestrelvane-" + name with
// the same bytes.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { desktopMissing as missing, clickButton, saveWindowScreenshot, signInDemo, useDesktopWindow, windowSteps } from "./lib/desktop.mjs";
import { png } from "./lib/work.mjs";

const desktop = useDesktopWindow("kv-e2e-desktop-files-");

const must = windowSteps("desktop-files");

test("a picture uploaded, shown and downloaded through the desktop host", { skip: missing ?? false }, async () => {
  const { service, session, home } = desktop;
  await signInDemo(session, service, must);

  await must(session, clickButton("Tasks", 'nav[aria-label="Main"]'), "Tasks section");
  await must(session, clickButton("Team files"), "library row");
  const sheet = 'dialog[aria-label="Team files"]';
  // The seeded files come through the host's allowlist as a listing (JSON, not base64).
  await must(session, `return document.querySelector('${sheet}')?.innerText.includes('design/brief.md')`, "seeded files listed", 25_000);
  await must(session, clickButton("New file", sheet), "new file");

  const picture = png([30, 140, 90], 40, 24);
  await session.execute(
    `const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
     const input = document.querySelector('${sheet} input[type="file"]');
     const files = new DataTransfer();
     files.items.add(new File([bytes], "meadow.png", { type: "image/png" }));
     input.files = files.files;
     input.dispatchEvent(new Event("change", { bubbles: true }));`,
    [picture.toString("base64")],
  );
  await must(session, `return document.querySelector('${sheet} input[placeholder="design/brief.md"]')?.value === 'meadow.png'`, "name filled");
  await must(session, clickButton("Save file", sheet), "saved");
  await must(session, clickButton("meadow.png v1", sheet), "opened", 25_000);
  await must(session, "return document.querySelector('img[alt=\"meadow.png\"]')?.naturalWidth === 40", "picture shown", 25_000);
  await saveWindowScreenshot(session, "desktop-files-picture");

  await must(session, `const a = [...document.querySelectorAll('${sheet} a[download]')].find((l) => l.textContent === ' Download version 1');
    if (a) { a.click(); return true; } return false;`, "download link");
  const saved = join(home, "Downloads", "Kestrelvane-meadow.png");
  const deadline = Date.now() + 20_000;
  while (Date.now() < deadline && !(existsSync(saved) && readFileSync(saved).length === picture.length)) await new Promise((r) => setTimeout(r, 100));
  assert.ok(existsSync(saved), `${saved} written`);
  assert.deepEqual(readFileSync(saved), picture);
});
