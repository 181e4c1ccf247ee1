// The long-thread figures in the real host window (the window-test host under Xvfb, driven by
// WebKitWebDriver) against the development service over HTTPS: cold open of the long and the
// small conversation, frame gaps from requestAnimationFrame while scrolling the fully paged long
// one, and each conversation left open and idle (message page calls through the host, and the CPU
// of the host, its WebKit web and network processes and the service, read from /proc).
import { readdir, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { desktopMissing, freshHome, signInDemo, windowSteps } from "../../tests/e2e/lib/desktop.mjs";
import { repoRoot } from "../../tests/e2e/lib/paths.mjs";
import { startService } from "../../tests/e2e/lib/service.mjs";
import { startDriver, startSession } from "../../tests/e2e/lib/webdriver.mjs";
import { earlierPageInPage, frameStats, openInPage, plainScrollInPage, scrollInPage } from "./pageScripts.mjs";

const hostBinary = process.env.KV_DESKTOP_TEST_HOST
  ? resolve(process.env.KV_DESKTOP_TEST_HOST)
  : resolve(repoRoot, "build/default/tests/desktop/kestrelvane-desktop-test");

/** Runs one of the page functions in the window and resolves with what it resolves with. */
async function inPage(session, fn, arg = {}) {
  const value = await session.executeAsync(
    `const done = arguments[arguments.length - 1];
     (${fn.toString()})(arguments[0]).then(done, (e) => done({ error: String(e) + " " + (e && e.stack) }));`,
    [arg],
  );
  if (value && typeof value === "object" && "error" in value) throw new Error(`in the window: ${value.error}`);
  return value;
}

/** Posts messages `from`..`total` to the conversation `name` through the host's api_request. */
export async function fillInPage({ name, from = 1, total }) {
  const invoke = window.__kestrelvaneInvoke;
  const get = (path) => invoke("api_request", { method: "GET", path, body: null });
  // The host answers { status, data } with the service's answer, itself { data: … }, as data.
  const answer = (await get("/api/inbox")).data;
  const inbox = answer?.data ?? answer;
  const chat = inbox.conversations.find((c) => c.name === name);
  let next = from;
  const worker = async () => {
    while (next <= total) {
      const i = next++;
      const content =
        i % 7 === 0 ? `Note ${i}: **bold** and \`code\`, with a longer line so some rows wrap onto a second line.` : `Note ${i}`;
      await invoke("api_request", {
        method: "POST",
        path: `/api/conversations/${chat.id}/messages`,
        body: { content },
        requestId: `bench-${i}`,
      });
    }
  };
  await Promise.all(Array.from({ length: 16 }, worker));
  return chat.id;
}

/**
 * Counts the message page calls the page makes through the host from now on. The host's invoke
 * function cannot be replaced, so the count sits on the message handler it posts to.
 */
async function countCallsInPage() {
  const handler = window.webkit?.messageHandlers?.kestrelvane;
  if (!handler) return false;
  const post = handler.postMessage;
  window.__benchCalls = 0;
  handler.postMessage = function (text) {
    if (typeof text === "string" && text.includes('"api_request"') && /"path":"[^"]*\/messages/.test(text)) window.__benchCalls += 1;
    return post.call(this, text);
  };
  return window.webkit.messageHandlers.kestrelvane.postMessage !== post;
}

/** Name, parent and CPU seconds (user and system) from a /proc stat line, of a process or a thread. */
function parseStat(stat) {
  const close = stat.lastIndexOf(")");
  const fields = stat.slice(close + 2).split(" ");
  return {
    comm: stat.slice(stat.indexOf("(") + 1, close),
    ppid: Number(fields[1]),
    cpu: (Number(fields[11]) + Number(fields[12])) / 100,
  };
}

async function processes() {
  const found = [];
  for (const name of await readdir("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = await readFile(`/proc/${name}/stat`, "utf8");
      found.push({ pid: Number(name), ...parseStat(stat) });
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

/** The pids of `root` and everything it started, from a list of processes. */
function descendants(all, root) {
  const under = new Set([root]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const p of all) if (!under.has(p.pid) && under.has(p.ppid)) (under.add(p.pid), (grew = true));
  }
  return under;
}

/** CPU seconds so far of each thread of a process, summed by thread name. */
async function threadCpu(pid) {
  const byName = {};
  for (const task of await readdir(`/proc/${pid}/task`).catch(() => [])) {
    try {
      const stat = await readFile(`/proc/${pid}/task/${task}/stat`, "utf8");
      const { comm, cpu } = parseStat(stat);
      byName[comm] = (byName[comm] ?? 0) + cpu;
    } catch {
      // ended meanwhile
    }
  }
  return byName;
}

/** The web processes under the driver (the window's page runs in one of them). */
async function webProcessPids(driverPid) {
  const all = await processes();
  const under = descendants(all, driverPid);
  return all.filter((p) => under.has(p.pid) && p.comm.startsWith("WebKitWebProces")).map((p) => p.pid);
}

/** CPU seconds so far of the host, its WebKit processes (by kind) and the service. */
async function cpuByKind(driverPid, servicePid) {
  const all = await processes();
  const under = descendants(all, driverPid);
  const sum = { host: 0, webProcess: 0, networkProcess: 0, service: 0 };
  for (const p of all) {
    if (p.pid === servicePid) sum.service += p.cpu;
    if (!under.has(p.pid) || p.pid === driverPid) continue;
    if (p.comm.startsWith("WebKitWebProces")) sum.webProcess += p.cpu;
    else if (p.comm.startsWith("WebKitNetwork")) sum.networkProcess += p.cpu;
    // The driver starts the host itself, whatever its file is called.
    else if (p.ppid === driverPid) sum.host += p.cpu;
  }
  return sum;
}

const must = windowSteps("bench-web-thread");
const shellScript = "return document.querySelector('nav[aria-label=\"Main\"]')";

/** Median of cold opens (three unless told), each after a reload (empty query cache) and a warm-up conversation. */
async function coldOpen(session, name, lastText, times = 3) {
  const samples = [];
  for (let i = 0; i < times; i++) {
    await session.execute("location.reload()");
    await new Promise((r) => setTimeout(r, 200));
    await must(session, shellScript, "shell after reload", 30_000);
    await must(session, "return document.querySelector('.inbox-row-main')", "inbox rows", 30_000);
    await inPage(session, openInPage, { name: "launch", lastText: "Here is what is left." });
    samples.push((await inPage(session, openInPage, { name, lastText })).ms);
  }
  samples.sort((a, b) => a - b);
  return { median: +samples[samples.length >> 1].toFixed(1), samples: samples.map((s) => +s.toFixed(1)) };
}

/**
 * Counts changes to the document from now on, by what changed (element and class, and the
 * attribute or "children" or "text"): an idle thread whose answers are unchanged changes nothing.
 */
function watchMutationsInPage() {
  window.__benchMutations = {};
  const name = (node) => {
    const el = node.nodeType === 1 ? node : node.parentElement;
    if (!el) return "?";
    const cls = typeof el.className === "string" && el.className ? "." + el.className.split(" ")[0] : "";
    return el.tagName.toLowerCase() + cls;
  };
  new MutationObserver((records) => {
    for (const r of records) {
      const what = r.type === "attributes" ? `@${r.attributeName}` : r.type === "childList" ? " children" : " text";
      const key = name(r.target) + what;
      window.__benchMutations[key] = (window.__benchMutations[key] ?? 0) + 1;
    }
  }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  return true;
}

async function idleCost(session, driverPid, servicePid, seconds) {
  const counted = await session.execute(`return (${countCallsInPage.toString()})()`);
  await session.execute(`return (${watchMutationsInPage.toString()})()`);
  const webPids = await webProcessPids(driverPid);
  const threadsBefore = await Promise.all(webPids.map(threadCpu));
  const before = await cpuByKind(driverPid, servicePid);
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const after = await cpuByKind(driverPid, servicePid);
  const threadsAfter = await Promise.all(webPids.map(threadCpu));
  const calls = await session.execute("return window.__benchCalls");
  const mutations = Object.fromEntries(
    Object.entries(await session.execute("return window.__benchMutations"))
      .sort((a, b) => b[1] - a[1])
      .slice(0, 8),
  );
  const cpu = Object.fromEntries(Object.keys(after).map((k) => [`${k}CpuS`, +(after[k] - before[k]).toFixed(3)]));
  // Where the web processes' time went, by thread name (the page's main thread, the script
  // engine's compiler and collector threads, painting), largest first.
  const webProcessThreadsCpuS = {};
  threadsAfter.forEach((names, i) => {
    for (const [name, s] of Object.entries(names)) {
      const used = s - (threadsBefore[i]?.[name] ?? 0);
      if (used > 0) webProcessThreadsCpuS[name] = +((webProcessThreadsCpuS[name] ?? 0) + used).toFixed(3);
    }
  });
  const threads = Object.fromEntries(Object.entries(webProcessThreadsCpuS).sort((a, b) => b[1] - a[1]).slice(0, 8));
  return { seconds, messageRequests: counted ? calls : null, ...cpu, webProcessThreadsCpuS: threads, mutations };
}

async function measure(session, driverPid, servicePid, name, lastText, big, { idleSeconds, openOnly, opens: times }) {
  const opens = await coldOpen(session, name, lastText, times);
  if (openOnly) return { openMs: opens.median, openSamples: opens.samples };
  let pages = 1;
  const pagingStarted = Date.now();
  if (big) while (await inPage(session, earlierPageInPage)) pages += 1;
  const pagingMs = Date.now() - pagingStarted;
  const scroll = await inPage(session, scrollInPage, { ms: 3000 });
  const floor = big ? await inPage(session, plainScrollInPage, { ms: 3000 }) : undefined;
  const idle = await idleCost(session, driverPid, servicePid, idleSeconds);
  return {
    openMs: opens.median,
    openSamples: opens.samples,
    allPages: { pages, ms: pagingMs },
    frames: frameStats(scroll.deltas),
    plainScrollFrames: floor ? frameStats(floor.deltas) : undefined,
    longFrames: scroll.deltas.filter((d) => d > 50).length,
    rowsInDom: scroll.rendered,
    idle,
  };
}

/** The WebKit figures, or `{ skipped }` when the window cannot run here. */
export async function measureWebKit({ count, big: BIG, small: SMALL, bigSeededText, ...options }) {
  const missing = desktopMissing;
  if (missing) return { skipped: missing };
  const service = await startService({ https: true });
  // As the window tests run it: no GPU under Xvfb.
  const { home, env } = freshHome(join(tmpdir(), "kv-bench-thread-"), { WEBKIT_DISABLE_COMPOSITING_MODE: "1" });
  const driver = await startDriver({ env });
  let session;
  try {
    session = await startSession(driver, hostBinary, [
      "--kv-test-automation",
      `--kv-test-origin=${service.origin}`,
      `--kv-test-ca=${service.ca}`,
    ]);
    await session.setTimeouts({ script: 600_000 });
    await session.setWindowRect({ width: 1200, height: 820 }).catch(() => undefined);
    await signInDemo(session, service, must);
    // The long conversation while it still holds only its seeded messages: a small thread of the
    // same kind, in the same team, as the long one becomes.
    // The small thread is opened beside it, so the two compare at the same warmth.
    const smallBeforeFill = await coldOpen(session, SMALL, "design review", options.opens);
    const sameConversationSmall = await coldOpen(session, BIG, bigSeededText, options.opens);
    const filled = Date.now();
    // In slices: one driver call must answer within the client's five minutes.
    for (let from = 1; from <= count; from += 1000) {
      await inPage(session, fillInPage, { name: BIG, from, total: Math.min(count, from + 999) });
    }
    const fillMs = Date.now() - filled;
    const baseline = await measure(session, driver.pid, service.pid, SMALL, "design review", false, options);
    const big = await measure(session, driver.pid, service.pid, BIG, `Note ${count}`, true, options);
    const viewport = await session.execute("return { width: innerWidth, height: innerHeight, ua: navigator.userAgent }");
    return { viewport, fillMs, baseline, big, sameConversationSmall: {
        openMs: sameConversationSmall.median,
        openSamples: sameConversationSmall.samples,
        smallThreadOpenMs: smallBeforeFill.median,
      },
    };
  } finally {
    await session?.end();
    await driver.stop();
    await service.stop();
    await rm(home, { recursive: true, force: true });
  }
}
