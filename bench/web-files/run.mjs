// File library figures for the web client in headless Chromium against the development service:
// a team of 1,000 files against a team of 10, measured in the same run and reported as ratios to
// the small team: GET of the list, opening the sheet until the list shows, and one search
// keystroke until the filtered list is on screen.
//
//   node bench/web-files/run.mjs [--files 1000] [--small-files 10]
//
// Needs the built service (KV_DEVSERVICE or build/default) and web/dist, like tests/e2e.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser } from "../../tests/e2e/lib/browser.mjs";
import { artifactsDir } from "../../tests/e2e/lib/paths.mjs";
import { startService } from "../../tests/e2e/lib/service.mjs";
import { shellShown, signIn } from "../../tests/e2e/lib/ui.mjs";

const arg = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? Number(process.argv[at + 1]) || fallback : fallback;
};
const FILES = arg("--files", 1000);
const SMALL_FILES = arg("--small-files", 10);
const SMALL = "Bench small";

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return +(sorted[Math.floor(sorted.length / 2)] ?? 0).toFixed(2);
};
const ratio = (a, b) => (b > 0 ? +(a / b).toFixed(2) : null);

/** Saves `total` files into the team from inside the page (cookie session), 16 at a time. */
async function fill(page, team, total) {
  await page.evaluate(
    async ({ team, total }) => {
      let next = 1;
      const worker = async () => {
        while (next <= total) {
          const i = next++;
          const path = `folder-${i % 20}/note-${String(i).padStart(4, "0")}.md`;
          const url = `/api/workspace?team=${encodeURIComponent(team)}&path=${encodeURIComponent(path)}&base=0&kind=text`;
          const answer = await fetch(url, { method: "POST", headers: { "content-type": "application/octet-stream" }, body: `# Note ${i}\n\nSome text.` });
          if (!answer.ok) throw new Error(`${path}: ${answer.status} ${await answer.text()}`);
        }
      };
      await Promise.all(Array.from({ length: 16 }, worker));
    },
    { team, total },
  );
}

async function teams(page) {
  return page.evaluate(async () => (await (await fetch("/api/teams")).json()).data);
}

async function chooseWorkspace(page, name) {
  await page.getByRole("navigation", { name: "Main" }).getByRole("button", { name: /^(Team|Personal)$/ }).click();
  await page.getByRole("button", { name: /^Switch workspace, / }).click();
  const dialog = page.getByRole("dialog", { name: "Workspaces" });
  await dialog.getByRole("listitem").filter({ hasText: name }).first().click();
  await dialog.waitFor({ state: "detached" });
}

async function getList(page, team) {
  return page.evaluate(async (team) => {
    const times = [];
    let size = 0;
    for (let i = 0; i < 5; i++) {
      const start = performance.now();
      const answer = await fetch(`/api/workspace?team=${encodeURIComponent(team)}`);
      const text = await answer.text();
      times.push(performance.now() - start);
      size = text.length;
    }
    times.sort((a, b) => a - b);
    return { ms: times[2], kb: Math.round(size / 1024) };
  }, team);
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
  return { open: median(opens), keystroke: median(keystrokes) };
}

const service = await startService();
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ width: 1200, height: 900 });
  await page.goto(service.origin);
  await signIn(page, { email: service.demo.email, password: service.demo.password });
  await shellShown(page);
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
  mkdirSync(artifactsDir, { recursive: true });
  writeFileSync(join(artifactsDir, "bench-web-files.json"), JSON.stringify(result, null, 2));
  console.log(JSON.stringify(result, null, 2));
} finally {
  await browser.close();
  await service.stop();
}
