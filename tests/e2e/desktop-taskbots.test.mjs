// A task's bots in the real desktop host window (under Xvfb, driven by WebKitWebDriver) against
// the development service over HTTPS: the lead's run started, steered with a note and stopped,
// every call passing the host's route allowlist (the steer and the stop carry request ids).
import assert from "node:assert/strict";
import { test } from "node:test";
import { desktopMissing as missing, clickButton, refusedRequests, saveWindowScreenshot, signInDemo, useDesktopWindow, windowSteps } from "./lib/desktop.mjs";

// Eight seconds a turn: time enough for the driver to steer a working bot.
const desktop = useDesktopWindow("kv-e2e-desktop-taskbots-", ["--task-bot-ms", "8000"]);

const panel = '.task-row.expanded section[aria-label="Task bots"]';
const liveTurn = (bot) => `${panel} section[aria-label="Working · ${bot}"]`;
const panelHas = (text) => `return !!document.querySelector(${JSON.stringify(panel)})?.textContent.includes(${JSON.stringify(text)})`;

const must = windowSteps("desktop-taskbots");

test("a task run steered and stopped through the desktop host", { skip: missing ?? false }, async () => {
  const { service, session } = desktop;
  await signInDemo(session, service, must);

  await must(session, clickButton("Tasks", 'nav[aria-label="Main"]'), "Tasks section");
  await must(session, clickButton("Tasks", ".work-tabs"), "Tasks tab");
  await must(session, "return [...document.querySelectorAll('.task-row')].some((r) => r.textContent.includes('Review the pricing page copy'))", "task listed", 25_000);
  await session.execute(`[...document.querySelectorAll('.task-row')].find((r) => r.textContent.includes('Review the pricing page copy')).querySelector('.task-summary').click();`);
  await must(session, panelHas("Shared by Sam Patel"), "shared bots shown");
  await must(session, clickButton("Work together", panel), "run started");
  await must(session, `return !!document.querySelector(${JSON.stringify(`${liveTurn("Kestrel")} input`)})`, "lead working");

  await (await session.find(`${liveTurn("Kestrel")} input`)).type("Keep it to three bullet points");
  await must(session, clickButton("Steer now", liveTurn("Kestrel")), "steer sent");
  await must(session, panelHas("Alex Rivera steered Kestrel"), "steer shown");
  await must(
    session,
    `return !!document.querySelector(${JSON.stringify(liveTurn("Kestrel"))})?.textContent.includes("Keep it to three bullet points")`,
    "step restarted with the note",
  );
  await saveWindowScreenshot(session, "desktop-taskbots-steered");

  await must(session, clickButton("Stop", liveTurn("Kestrel")), "stop asked");
  await must(session, clickButton("Stop run", liveTurn("Kestrel")), "stop sent");
  await must(session, panelHas("Alex Rivera stopped the run"), "stop shown");
  await must(session, `return !document.querySelector(${JSON.stringify(`${panel} .taskbots-live-turn`)})`, "no live turn left");
  await saveWindowScreenshot(session, "desktop-taskbots-stopped");
  assert.equal(await refusedRequests(session), 0, "no request refused by the host");
});
