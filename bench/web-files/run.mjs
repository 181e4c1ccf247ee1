// File library figures for the web client in headless Chromium against the development service:
// a team of 1,000 files against a team of 10, measured in the same run and reported as ratios to
// the small team: GET of the list, opening the sheet until the list shows, and one search
// keystroke until the filtered list is on screen.
//
//   node bench/web-files/run.mjs [--files 1000] [--small-files 10]
//
// Needs the built service (KV_DEVSERVICE or build/default) and web/dist, like tests/e2e.
import { median, numberArg, ratio, round, writeReport } from "../lib/figures.mjs";
import { chooseWorkspace, demoPage, postAll, teams, timedFetches } from "../lib/web.mjs";

const FILES = numberArg("--files", 1000);
const SMALL_FILES = numberArg("--small-files", 10);
const SMALL = "Bench small";

/** Saves `total` Markdown files into the team from inside the page, 16 at a time. */
function fill(page, team, total) {
  const files = Array.from({ length: total }, (_, n) => {
    const i = n + 1;
    const path = `folder-${i % 20}/note-${String(i).padStart(4, "0")}.md`;
    const url = `/api/workspace?team=${encodeURIComponent(team)}&path=${encodeURIComponent(path)}&base=0&kind=text`;
    return { url, type: "application/octet-stream", body: `# Note ${i}\n\nSome text.` };
  });
  return postAll(page, files);
}

/** GET of the team's file list, five times: the median time and the answer's size. */
async function getList(page, team) {
  const { times, bytes } = await timedFetches(page, `/api/workspace?team=${encodeURIComponent(team)}`);
  return { ms: median(times), kb: Math.round(bytes / 1024) };
}

/** Opens the sheet until its list shows, three times; then times search keystrokes. */
async function sheetFigures(page) {
  const opens = [];
  for (let i = 0; i < 3; i++) {
    const start = Date.now();
    await page.getByRole("button", { name: "Team files" }).click();
    await page.waitForFunction(() => document.querySelectorAll(".files-item").length > 0);
    opens.push(Date.now() - start);
    if (i < 2) {
      await page.getByRole("button", { name: "Close files" }).click();
      await page.getByRole("dialog", { name: "Team files" }).waitFor({ state: "detached" });
    }
  }
  // One keystroke each: "7" narrows the list, Backspace widens it again; time until the first row
  // on screen changes, measured in the page.
  const keystrokes = [];
  const search = page.getByRole("searchbox", { name: "Search files" });
  await search.focus();
  for (let i = 0; i < 6; i++) {
    const narrow = i % 2 === 0;
    const before = await page.evaluate(() => document.querySelector(".files-path")?.textContent);
    await page.evaluate(() => {
      window.__kvKey = performance.now();
    });
    await page.keyboard.press(narrow ? "7" : "Backspace");
    const ms = await page.evaluate(
      (before) =>
        new Promise((resolve) => {
          const check = () => {
            if (document.querySelector(".files-path")?.textContent !== before) resolve(performance.now() - window.__kvKey);
            else requestAnimationFrame(check);
          };
          check();
        }),
      before,
    );
    keystrokes.push(ms);
  }
  await page.getByRole("button", { name: "Close files" }).click();
  return { open: round(median(opens)), keystroke: round(median(keystrokes)) };
}

const { page, close } = await demoPage({ viewport: { width: 1200, height: 900 } });
try {
  const created = await page.evaluate(async (name) => {
    const answer = await fetch("/api/teams", { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ name }) });
    return (await answer.json()).data.team;
  }, SMALL);
  const big = (await teams(page)).find((t) => t.name === "Riverside Studio");
  const small = created ?? (await teams(page)).find((t) => t.name === SMALL);
  await fill(page, big.id, FILES);
  await fill(page, small.id, SMALL_FILES);

  const figures = {};
  for (const [label, team] of [["small", small], ["big", big]]) {
    await chooseWorkspace(page, team.name);
    await page.getByRole("navigation", { name: "Main" }).getByRole("button", { name: "Tasks", exact: true }).click();
    figures[label] = { list: await getList(page, team.id), ...(await sheetFigures(page)) };
  }
  const result = {
    files: { small: SMALL_FILES, big: FILES },
    figures,
    ratios: {
      list: ratio(figures.big.list.ms, figures.small.list.ms),
      open: ratio(figures.big.open, figures.small.open),
      keystroke: ratio(figures.big.keystroke, figures.small.keystroke),
    },
  };
  writeReport("web-files", result);
} finally {
  await close();
}
