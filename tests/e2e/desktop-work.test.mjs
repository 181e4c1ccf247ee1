// Team work in the real desktop host window (under Xvfb, driven by WebKitWebDriver) against the
// development service over HTTPS: every call below passes the host's route allowlist — mention
// candidates with `feed`, a photo upload and post, a bot's comment arriving, a task created and
// deleted (a DELETE with a JSON body and a request id), a team renamed and deleted.
import assert from "node:assert/strict";
import { test } from "node:test";
import { desktopMissing as missing, clickButton, refusedRequests, saveWindowScreenshot, signInDemo, useDesktopWindow, windowSteps } from "./lib/desktop.mjs";
import { png } from "./lib/work.mjs";

const desktop = useDesktopWindow("kv-e2e-desktop-work-");

const must = windowSteps("desktop-work");

test("team work through the desktop host", { skip: missing ?? false }, async () => {
  const { service, session } = desktop;
  await signInDemo(session, service, must);

  // Mentions with feed: typing "@at" in a new post offers Atlas, picked by keyboard.
  await must(session, clickButton("Team", 'nav[aria-label="Main"]'), "Team section");
  await must(session, "return document.querySelector('[role=region][aria-label=Posts]')", "feed shown");
  await must(session, clickButton("Compose"), "compose");
  await must(session, "return document.querySelector('textarea[aria-label=\"Post text\"]')", "post composer");
  const field = await session.find('textarea[aria-label="Post text"]');
  await field.type("From the desktop, @at");
  await must(session, "return [...document.querySelectorAll('[role=option]')].some((o) => o.textContent.includes('Atlas'))", "mention suggestions");
  await field.type("\uE015\uE007"); // ArrowDown, Enter
  await must(session, "return document.querySelector('textarea[aria-label=\"Post text\"]').value === 'From the desktop, @Atlas '", "Atlas inserted");

  // A photo: the upload goes to the host as base64 with its media type.
  const bytes = png([60, 160, 120]).toString("base64");
  await session.execute(
    `const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
     const input = document.querySelector('dialog input[type="file"]');
     const files = new DataTransfer();
     files.items.add(new File([bytes], "leaf.png", { type: "image/png" }));
     input.files = files.files;
     input.dispatchEvent(new Event("change", { bubbles: true }));`,
    [bytes],
  );
  await must(session, "return document.querySelector('button[aria-label=\"Remove leaf.png\"]')", "photo chosen");
  await saveWindowScreenshot(session, "desktop-work-compose");
  await must(session, clickButton("Post", 'dialog[aria-label="New post"]'), "post sent");
  await must(session, "return !document.querySelector('dialog[aria-label=\"New post\"]')", "sheet closed", 25_000);
  const src = await must(
    session,
    "const img = document.querySelector('article img[alt=\"Post attachment 1\"]'); return img && img.getAttribute('src');",
    "photo in the post",
  );
  assert.match(src, /\/uploads\/posts\/[A-Za-z0-9_-]+\/[0-9a-f-]{36}\.png$/);

  // The bot's comment arrives: waiting first, then the stored reply.
  await must(
    session,
    "return [...document.querySelectorAll('.comment')].some((c) => c.textContent.includes('Atlas') && c.textContent.includes('Ask me something else any time.'))",
    "bot reply shown",
    25_000,
  );
  // No window screenshot here: WebKitWebDriver's snapshot does not return once a modal dialog
  // has been removed from the page (the window itself keeps painting); the next one is taken
  // with the team settings dialog open.

  // A task created and deleted.
  await must(session, clickButton("Tasks", 'nav[aria-label="Main"]'), "Tasks section");
  await must(session, clickButton("Tasks", ".work-tabs"), "Tasks tab");
  await must(session, clickButton("New task"), "new task");
  await must(session, "return document.querySelector('dialog[aria-label=\"New task\"] textarea')", "task editor");
  await (await session.find('dialog[aria-label="New task"] textarea')).type("Desktop task to remove");
  await must(session, clickButton("Create task", 'dialog[aria-label="New task"]'), "task sent");
  await must(session, "return [...document.querySelectorAll('.task-row')].some((r) => r.textContent.includes('Desktop task to remove'))", "task listed", 25_000);
  await session.execute(`[...document.querySelectorAll('.task-row')].find((r) => r.textContent.includes('Desktop task to remove')).querySelector('.task-summary').click();`);
  await must(session, clickButton("Delete", ".task-row.expanded"), "delete asked");
  await must(session, clickButton("Delete task", 'dialog[aria-label="Delete task"]'), "delete confirmed");
  await must(session, "return ![...document.querySelectorAll('.task-row')].some((r) => r.textContent.includes('Desktop task to remove'))", "task gone", 25_000);

  // The team renamed from its settings.
  await must(session, clickButton("Team", 'nav[aria-label="Main"]'), "Team section again");
  await must(session, clickButton("Team settings"), "team settings");
  await must(session, clickButton("Edit team", 'dialog[aria-label="Team settings"]'), "edit team");
  await session.execute(`const input = document.querySelector('dialog[aria-label="Team settings"] input');
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
    set.call(input, ""); input.dispatchEvent(new Event("input", { bubbles: true }));`);
  await (await session.find('dialog[aria-label="Team settings"] input')).type("Riverside Desktop");
  await must(session, clickButton("Save changes", 'dialog[aria-label="Team settings"]'), "rename sent");
  await must(session, "return document.body.innerText.includes('Team updated')", "team updated", 25_000);
  await must(session, "return document.querySelector('button[aria-label=\"Switch workspace, Riverside Desktop\"]')", "new name in the switcher", 25_000);
  await saveWindowScreenshot(session, "desktop-work-renamed");

  // The team deleted: another DELETE with a JSON body (the typed name).
  await must(session, clickButton("Delete team", 'dialog[aria-label="Team settings"]'), "delete team asked");
  await must(session, "return document.querySelector('dialog[aria-label=\"Team settings\"] input')", "name field");
  await (await session.find('dialog[aria-label="Team settings"] input')).type("Riverside Desktop");
  await must(session, clickButton("Delete team", 'dialog[aria-label="Team settings"] form'), "team deleted");
  await must(session, "return document.querySelector('button[aria-label=\"Switch workspace, Personal\"]')", "back in Personal", 25_000);
  assert.equal(await refusedRequests(session), 0, "no request refused by the host");
});
