// A bot's picture edit saved through the real desktop host window (under Xvfb, driven by
// WebKitWebDriver): the project read, the "edit" action, the version's bytes as base64 through the
// host, the picture turned gray on the page's canvas and uploaded as a new version.
import assert from "node:assert/strict";
import { test } from "node:test";
import { desktopMissing as missing, refusedRequests, saveWindowScreenshot, signInDemo, useDesktopWindow, windowSteps } from "./lib/desktop.mjs";

const desktop = useDesktopWindow("kv-e2e-desktop-projects-");

const click = (selector, text) => `
  const el = [...document.querySelectorAll(${JSON.stringify(selector)})].find((b) =>
    !b.disabled && b.textContent.includes(${JSON.stringify(text)}));
  if (el) { el.click(); return true; }
  return false;`;

const must = windowSteps("desktop-projects");

test("a bot's image edit is saved as a new version through the host", { skip: missing ?? false }, async () => {
  const { service, session } = desktop;
  await signInDemo(session, service, must);

  await must(session, click('nav[aria-label="Main"] button', "Tasks"), "Tasks section");
  await must(session, click(".project-summary", "Spring launch"), "project opened");
  await must(
    session,
    `const row = [...document.querySelectorAll('.thread-summary')].find((b) => b.querySelector('.thread-title')?.textContent === 'Plan the launch day schedule');
     if (row) row.click();
     return Boolean(row);`,
    "thread opened",
  );
  const composer = ".thread-row.expanded .thread-composer";
  await must(
    session,
    `const select = [...document.querySelectorAll('${composer} label')].find((l) => l.textContent.startsWith('Edit file with bot'))?.querySelector('select');
     const option = select && [...select.options].find((o) => o.textContent === 'design/palette.png');
     if (!option) return false;
     select.value = option.value;
     select.dispatchEvent(new Event('change', { bubbles: true }));
     return true;`,
    "picture chosen",
  );
  await must(session, `return document.querySelector('${composer}').textContent.includes('design/palette.png · version 1.')`, "picture named");
  await (await session.find(`${composer} textarea`)).type("Make it grayscale, please");
  await must(session, click(`${composer} button`, "Send message"), "message sent");

  await must(session, click(".file-review > summary", "Review design/palette.png"), "review opened", 25_000);
  await must(session, "return document.querySelector('.file-review[open]')?.textContent.includes('Convert to grayscale')", "operation named");
  await must(session, "const pictures = document.querySelectorAll('.file-review[open] img.review-picture'); return pictures.length === 2 && [...pictures].every((p) => p.complete && p.naturalWidth === 16)", "both pictures drawn");
  await saveWindowScreenshot(session, "desktop-projects-image-review");
  await must(session, click(".file-review[open] button", "Save as new version"), "save asked");
  await must(session, "return document.querySelector('.file-review[open]')?.textContent.includes('Saved to workspace files.')", "saved", 25_000);

  // The saved version is gray: every pixel's red, green and blue are equal.
  const gray = await must(
    session,
    `const edited = document.querySelectorAll('.file-review[open] img.review-picture')[1];
     const canvas = document.createElement('canvas');
     canvas.width = edited.naturalWidth; canvas.height = edited.naturalHeight;
     const ctx = canvas.getContext('2d');
     ctx.drawImage(edited, 0, 0);
     const d = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
     let ok = true;
     for (let i = 0; i < d.length; i += 4) ok = ok && d[i] === d[i + 1] && d[i + 1] === d[i + 2];
     return ok;`,
    "edited picture gray",
  );
  assert.equal(gray, true);

  // The library lists the new version.
  await must(session, click("button.files-row", "Team files"), "library opened");
  await must(session, "return [...document.querySelectorAll('dialog button')].some((b) => b.textContent.includes('design/palette.png') && b.textContent.includes('v2'))", "version 2 listed", 25_000);
  assert.equal(await refusedRequests(session), 0);
});
