// Team work figures for the web client in headless Chromium against the development service, each
// measured on a big team and on a small one in the same run and reported as a ratio to it:
//   - feed: GET posts, opening the feed, scroll frame times, and how many posts a refresh
//     re-renders (none when nothing changed, one after one like);
//   - tasks: opening the list, switching the filter (filter and order again), expanding a task,
//     and typing in its discussion.
//
//   node bench/web-work/run.mjs [--posts 5000] [--small-posts 50] [--tasks 2000] [--small-tasks 20]
//
// Needs the built service (KV_DEVSERVICE or build/default) and web/dist, like tests/e2e.
import { median as middle, numberArg, ratio, round, stats, writeReport } from "../lib/figures.mjs";
import { shellShown } from "../../tests/e2e/lib/ui.mjs";
import { chooseWorkspace, demoPage, postAll, scrollFrames, teams, timedFetches } from "../lib/web.mjs";

const POSTS = numberArg("--posts", 5000);
const SMALL_POSTS = numberArg("--small-posts", 50);
const TASKS = numberArg("--tasks", 2000);
const SMALL_TASKS = numberArg("--small-tasks", 20);
const BIG = "Riverside Studio";
const SMALL = "Bench small";

const median = (values) => round(middle(values));
const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

/** Writes `total` posts or tasks through `path` from inside the page, 16 at a time. */
function fill(page, path, total, kind) {
  const body = (i) =>
    kind === "post"
      ? { content: i % 5 === 0 ? `Update ${i}: **shipped** the \`build\`, with a longer line so some posts wrap onto a second line.` : `Update ${i}` }
      : { description: `Task ${i}`, priority: ["low", "medium", "high", "urgent"][i % 4] };
  return postAll(page, Array.from({ length: total }, (_, n) => ({ url: path, type: "application/json", body: JSON.stringify(body(n + 1)) })));
}

async function section(page, name) {
  await page.getByRole("navigation", { name: "Main" }).getByRole("button", { name, exact: true }).click();
}

/** Opening the feed cold: from the Tasks section (whose unmount drops the posts) back to Team. */
async function openFeed(page) {
  const samples = [];
  for (let i = 0; i < 3; i++) {
    await section(page, "Tasks");
    await page.getByRole("region", { name: "Tasks" }).or(page.getByText("No tasks here yet.")).first().waitFor();
    const started = Date.now();
    await section(page, "Team");
    await page.getByRole("region", { name: "Posts" }).getByRole("article").first().waitFor();
    await frames(page);
    samples.push(Date.now() - started);
  }
  return samples;
}

/** Posts rendered by a refresh: one that changes nothing, then one after a single like. */
async function refreshRenders(page, teamId) {
  // From the top, where the newest post (the one liked below) is on screen.
  await page.locator('[role="region"][aria-label="Posts"]').evaluate((el) => (el.scrollTop = 0));
  await frames(page);
  const refresh = async () => {
    await page.evaluate(() => (window.__kvRenders = { post: 0 }));
    const answered = page.waitForResponse((r) => r.url().endsWith(`/api/teams/${teamId}/posts`));
    await page.evaluate(() => window.dispatchEvent(new Event("visibilitychange")));
    await answered;
    await page.waitForTimeout(300);
    return page.evaluate(() => window.__kvRenders.post);
  };
  const unchanged = await refresh();
  await page.evaluate(async (teamId) => {
    const posts = (await (await fetch(`/api/teams/${teamId}/posts`)).json()).data;
    await fetch(`/api/posts/${posts[0].id}/like`, { method: "PUT", headers: { "content-type": "application/json" }, body: JSON.stringify({ liked: true }) });
  }, teamId);
  const oneLike = await refresh();
  return { unchanged, oneLike };
}

async function measureFeed(page, name, teamId) {
  await chooseWorkspace(page, name);
  const get = await timedFetches(page, `/api/teams/${teamId}/posts`);
  const open = await openFeed(page);
  const scroll = await scrollFrames(page, '[role="region"][aria-label="Posts"]');
  const renders = await refreshRenders(page, teamId);
  return {
    getPostsMs: median(get.times),
    getPostsBytes: get.bytes,
    openMs: median(open),
    openSamples: open,
    frames: stats(scroll.deltas.slice(1)),
    longFrames: scroll.deltas.filter((d) => d > 50).length,
    rowsInDom: scroll.rendered,
    postsRendered: renders,
  };
}

async function measureTasks(page, name) {
  await chooseWorkspace(page, name);
  const open = [];
  for (let i = 0; i < 3; i++) {
    await section(page, "Team");
    await page.getByRole("region", { name: "Posts" }).getByRole("article").first().waitFor();
    const started = Date.now();
    await section(page, "Tasks");
    // The section opens on its Projects tab; the list is behind the Tasks tab.
    await page.getByRole("tab", { name: "Tasks" }).click();
    await page.getByRole("region", { name: "Tasks" }).getByRole("article").first().waitFor();
    await frames(page);
    open.push(Date.now() - started);
  }
  const filter = [];
  for (let i = 0; i < 5; i++) {
    for (const label of ["Created", "All"]) {
      const started = await page.evaluate(() => performance.now());
      await page.getByRole("radio", { name: label }).click();
      await frames(page);
      filter.push((await page.evaluate(() => performance.now())) - started);
    }
  }
  const expand = [];
  const rows = page.getByRole("region", { name: "Tasks" }).locator(".task-summary");
  for (let i = 0; i < 3; i++) {
    const summary = rows.nth(i + 1);
    const started = Date.now();
    await summary.click();
    // The detail is open once its discussion has loaded (its list is there, even when empty).
    await page.locator(".task-row.expanded .task-discussion .comment-list").waitFor({ state: "attached" });
    await page.locator(".task-row.expanded textarea[aria-label='Reply']").waitFor();
    await frames(page);
    expand.push(Date.now() - started);
  }
  const box = page.locator(".task-row.expanded textarea[aria-label='Reply']");
  await box.click();
  await page.evaluate(() => {
    const area = document.activeElement;
    window.__bench = { latencies: [] };
    let pressed = 0;
    area.addEventListener("keydown", (e) => (pressed = e.timeStamp), true);
    area.addEventListener("input", () => {
      const at = pressed;
      requestAnimationFrame(() => setTimeout(() => window.__bench.latencies.push(performance.now() - at), 0));
    });
  });
  await page.keyboard.type("the quick brown fox jumps over the lazy dog ".repeat(2), { delay: 15 });
  await page.waitForTimeout(200);
  const typing = await page.evaluate(() => window.__bench.latencies);
  await box.fill("");
  const scroll = await scrollFrames(page, '[role="region"][aria-label="Tasks"]', { ms: 2000 });
  return {
    openMs: median(open),
    filterSwitchMs: stats(filter),
    expandMs: median(expand),
    inputLatency: stats(typing),
    frames: stats(scroll.deltas.slice(1)),
    rowsInDom: scroll.rendered,
  };
}

const { page, close } = await demoPage();
try {
  await page.evaluate(async (name) => {
    await fetch("/api/teams", { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ name }) });
  }, SMALL);
  const list = await teams(page);
  const big = list.find((t) => t.name === BIG);
  const small = list.find((t) => t.name === SMALL);
  let started = Date.now();
  await fill(page, `/api/teams/${big.id}/posts`, POSTS, "post");
  await fill(page, `/api/teams/${small.id}/posts`, SMALL_POSTS, "post");
  const fillPostsMs = Date.now() - started;
  await page.reload();
  await shellShown(page);

  const feedSmall = await measureFeed(page, SMALL, small.id);
  const feedBig = await measureFeed(page, BIG, big.id);

  started = Date.now();
  await fill(page, `/api/teams/${big.id}/tasks`, TASKS, "task");
  await fill(page, `/api/teams/${small.id}/tasks`, SMALL_TASKS, "task");
  const fillTasksMs = Date.now() - started;
  await page.reload();
  await shellShown(page);
  const tasksSmall = await measureTasks(page, SMALL);
  const tasksBig = await measureTasks(page, BIG);

  const report = {
    posts: { big: POSTS, small: SMALL_POSTS, fillMs: fillPostsMs },
    tasks: { big: TASKS, small: SMALL_TASKS, fillMs: fillTasksMs },
    feed: { small: feedSmall, big: feedBig },
    taskList: { small: tasksSmall, big: tasksBig },
    ratios: {
      getPosts: ratio(feedBig.getPostsMs, feedSmall.getPostsMs),
      feedOpen: ratio(feedBig.openMs, feedSmall.openMs),
      feedFrameP95: ratio(feedBig.frames.p95, feedSmall.frames.p95),
      tasksOpen: ratio(tasksBig.openMs, tasksSmall.openMs),
      filterSwitchP50: ratio(tasksBig.filterSwitchMs.p50, tasksSmall.filterSwitchMs.p50),
      expand: ratio(tasksBig.expandMs, tasksSmall.expandMs),
      discussionInputP95: ratio(tasksBig.inputLatency.p95, tasksSmall.inputLatency.p95),
    },
  };
  writeReport("web-work", report);
} finally {
  await close();
}
