// Long-thread figures for the web client against the development service, in two engines: headless
// Chromium and the real host window (WebKitGTK, driven by WebKitWebDriver under Xvfb): time to
// open a 10 000-message conversation, frame times while scrolling it fully paged (gaps between
// animation frames inside the page: mean, p50, p95 and the share of late frames; Chromium also
// records a performance trace), input latency typing in the composer (Chromium) and, last, each
// conversation left open and idle (the long one with every page loaded, all refetched on each
// poll): message requests and the CPU of page, host and service over the same window. Each figure
// is also measured on a two-message conversation in the same run and reported as a ratio to it.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" node bench/web-thread/run.mjs \
//     [--messages 10000] [--idle-seconds 20] [--engine both|chromium|webkit] [--web web/dist]
//
// Needs the built service (KV_DEVSERVICE or build/default), web/dist, and for the host window the
// window-test host (KV_DESKTOP_TEST_HOST or build/default/tests/desktop), like tests/e2e. Without a
// display or the host, the WebKit part reports why it was skipped.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { launchBrowser } from "../../tests/e2e/lib/browser.mjs";
import { artifactsDir } from "../../tests/e2e/lib/paths.mjs";
import { startService } from "../../tests/e2e/lib/service.mjs";
import { shellShown, signIn } from "../../tests/e2e/lib/ui.mjs";
import { earlierPageInPage, frameStats, plainScrollInPage, scrollInPage } from "./pageScripts.mjs";
import { measureWebKit } from "./webkit.mjs";

const argument = (name) => Number(process.argv[process.argv.indexOf(name) + 1]);
const count = argument("--messages") || 10_000;
const idleSeconds = argument("--idle-seconds") || 20;
const engine = process.argv.includes("--engine") ? process.argv[process.argv.indexOf("--engine") + 1] : "both";
// Another built client (say, a copy of an earlier build) for Chromium; the host embeds its own.
const web = process.argv.includes("--web") ? resolve(process.argv[process.argv.indexOf("--web") + 1]) : undefined;
// Only the cold opens (no paging, scrolling or idle phase): a quick check of the open figures.
const openOnly = process.argv.includes("--open-only");
// Cold opens per conversation in the window (the median is reported).
const opens = argument("--opens") || 3;
const BIG = "general";
const SMALL = "Jordan Lee";

const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? 0;
  const mean = sorted.reduce((s, v) => s + v, 0) / Math.max(1, sorted.length);
  return { n: sorted.length, mean: +mean.toFixed(2), p50: +at(0.5).toFixed(2), p95: +at(0.95).toFixed(2), max: +(sorted.at(-1) ?? 0).toFixed(2) };
};

async function fill(page, name, total) {
  return page.evaluate(
    async ({ name, total }) => {
      const inbox = (await (await fetch("/api/inbox")).json()).data;
      const chat = inbox.conversations.find((c) => c.name === name);
      let next = 1;
      const worker = async () => {
        while (next <= total) {
          const i = next++;
          const content = i % 7 === 0 ? `Note ${i}: **bold** and \`code\`, with a longer line so some rows wrap onto a second line.` : `Note ${i}`;
          await fetch(`/api/conversations/${chat.id}/messages`, {
            method: "POST",
            headers: { "content-type": "application/json", "idempotency-key": `bench-${i}` },
            body: JSON.stringify({ content }),
          });
        }
      };
      await Promise.all(Array.from({ length: 16 }, worker));
      return chat.id;
    },
    { name, total },
  );
}

async function openConversation(page, name, lastText) {
  const row = page.getByRole("region", { name: "Messages" }).locator(".inbox-row-main").filter({
    has: page.locator(".inbox-row-name", { hasText: new RegExp(`^${name}$`) }),
  });
  const started = Date.now();
  await row.first().click();
  await page.locator("section.thread .thread-row").filter({ hasText: lastText }).last().waitFor();
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  return Date.now() - started;
}

async function loadAllPages(page) {
  const started = Date.now();
  let pages = 1;
  while (await page.evaluate(earlierPageInPage)) pages += 1;
  const rows = await page.locator("section.thread .thread-virtual").evaluate((el) => el.style.height);
  return { pages, ms: Date.now() - started, listHeight: rows };
}

/** Scroll frames, measured inside the page exactly as in the host window. */
const scrollFrames = (page, ms = 3000) => page.evaluate(scrollInPage, { ms });

async function typingLatency(page, label, chars = 120) {
  const box = page.getByLabel(label, { exact: true });
  await box.click();
  await page.evaluate(() => {
    const area = document.activeElement;
    const list = document.querySelector("section.thread .thread-virtual");
    window.__bench = { latencies: [], listMutations: 0 };
    new MutationObserver((records) => (window.__bench.listMutations += records.length)).observe(list, {
      subtree: true,
      childList: true,
      characterData: true,
      attributes: true,
    });
    let pressed = 0;
    area.addEventListener("keydown", (e) => (pressed = e.timeStamp), true);
    area.addEventListener("input", () => {
      const at = pressed;
      requestAnimationFrame(() => setTimeout(() => window.__bench.latencies.push(performance.now() - at), 0));
    });
  });
  const text = "the quick brown fox jumps over the lazy dog ".repeat(4).slice(0, chars);
  await page.keyboard.type(text, { delay: 15 });
  await page.waitForTimeout(200);
  const result = await page.evaluate(() => window.__bench);
  await box.fill("");
  return result;
}

/** A Chromium performance trace of whatever runs inside `work`, written to `path`. */
async function traced(page, path, work) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Tracing.start", {
    transferMode: "ReturnAsStream",
    traceConfig: { includedCategories: ["devtools.timeline", "disabled-by-default-devtools.timeline.frame", "blink", "cc", "gpu", "toplevel"] },
  });
  const result = await work();
  const done = new Promise((r) => cdp.once("Tracing.tracingComplete", r));
  await cdp.send("Tracing.end");
  const { stream } = await done;
  let text = "";
  for (;;) {
    const chunk = await cdp.send("IO.read", { handle: stream });
    text += chunk.base64Encoded ? Buffer.from(chunk.data, "base64").toString() : chunk.data;
    if (chunk.eof) break;
  }
  await cdp.send("IO.close", { handle: stream });
  writeFileSync(path, text);
  return { result, trace: text };
}

/** Frame durations from the trace: gaps between successive frames the compositor drew. */
function traceFrames(text) {
  const events = JSON.parse(text).traceEvents ?? [];
  const drawn = events.filter((e) => e.name === "DrawFrame" || e.name === "Graphics.Pipeline.DrawAndSwap").map((e) => e.ts / 1000);
  drawn.sort((a, b) => a - b);
  const gaps = [];
  for (let i = 1; i < drawn.length; i++) gaps.push(drawn[i] - drawn[i - 1]);
  return gaps;
}

/** CPU seconds a process has used so far (user and system), from /proc. */
function processCpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) / 100; // utime and stime, in clock ticks
}

/** The open conversation left alone for `seconds`: message page requests, page and service CPU. */
async function idleCost(page, servicePid, seconds) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const taskSeconds = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "TaskDuration").value;
  let requests = 0;
  const onRequest = (r) => (r.url().includes("/messages") ? (requests += 1) : 0);
  page.on("request", onRequest);
  const page0 = await taskSeconds();
  const service0 = processCpuSeconds(servicePid);
  await page.waitForTimeout(seconds * 1000);
  const result = {
    seconds,
    messageRequests: requests,
    pageCpuS: +((await taskSeconds()) - page0).toFixed(3),
    serviceCpuS: +(processCpuSeconds(servicePid) - service0).toFixed(3),
  };
  page.off("request", onRequest);
  await cdp.detach();
  return result;
}

/** Median of three cold opens: each after a reload (empty query cache) and a warm-up conversation. */
async function coldOpen(page, name, lastText) {
  const samples = [];
  for (let i = 0; i < 3; i++) {
    await page.reload();
    await shellShown(page);
    await openConversation(page, "launch", "Here is what is left.");
    samples.push(await openConversation(page, name, lastText));
  }
  samples.sort((a, b) => a - b);
  return { median: samples[1], samples };
}

async function measure(page, name, lastText, tracePath) {
  const opens = await coldOpen(page, name, lastText);
  const open = opens.median;
  const paging = name === BIG ? await loadAllPages(page) : { pages: 1, ms: 0 };
  let scroll;
  let traceGaps = [];
  if (tracePath) {
    const { result, trace } = await traced(page, tracePath, () => scrollFrames(page));
    scroll = result;
    traceGaps = traceFrames(trace);
  } else {
    scroll = await scrollFrames(page);
  }
  const floor = name === BIG ? await page.evaluate(plainScrollInPage, { ms: 3000 }) : undefined;
  const typing = await typingLatency(page, `Message ${name}`);
  const idle = await idleCost(page, servicePid, idleSeconds);
  // Drafts are kept per conversation; leave none behind.
  return {
    idle,
    openMs: open,
    openSamples: opens.samples,
    allPages: paging,
    frames: frameStats(scroll.deltas),
    plainScrollFrames: floor ? frameStats(floor.deltas) : undefined,
    traceFrameGaps: traceGaps.length > 0 ? stats(traceGaps) : undefined,
    longFrames: scroll.deltas.filter((d) => d > 50).length,
    rowsInDom: scroll.rendered,
    inputLatency: stats(typing.latencies),
    listMutationsWhileTyping: typing.listMutations,
  };
}

async function measureChromium() {
  const service = await startService(web ? { web } : {});
  servicePid = service.pid;
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage({ width: 1200, height: 820 });
    await page.goto(service.origin);
    await signIn(page, { email: "demo@kestrelvane.test", password: service.demo.password });
    await shellShown(page);
    const filled = Date.now();
    await fill(page, BIG, count);
    const fillMs = Date.now() - filled;
    await page.reload();
    await shellShown(page);

    const baseline = await measure(page, SMALL, "design review");
    const trace = join(artifactsDir, "bench-web-thread-trace.json");
    mkdirSync(artifactsDir, { recursive: true });
    const big = await measure(page, BIG, `Note ${count}`, trace);
    return {
      fillMs,
      baseline,
      big,
      ratios: {
        open: ratio(big.openMs, baseline.openMs),
        frameMean: ratio(big.frames.mean, baseline.frames.mean),
        frameP95: ratio(big.frames.p95, baseline.frames.p95),
        frameMeanToPlainScroll: ratio(big.frames.mean, big.plainScrollFrames.mean),
        inputLatencyP95: ratio(big.inputLatency.p95, baseline.inputLatency.p95),
        idleMessageRequests: ratio(big.idle.messageRequests, baseline.idle.messageRequests),
        idlePageCpu: ratio(big.idle.pageCpuS, baseline.idle.pageCpuS),
        idleServiceCpu: ratio(big.idle.serviceCpuS, baseline.idle.serviceCpuS),
      },
    };
  } finally {
    await browser.close();
    await service.stop();
  }
}

async function webkitReport() {
  const result = await measureWebKit({
    count,
    idleSeconds,
    big: BIG,
    small: SMALL,
    bigSeededText: "go through the copy",
    openOnly,
    opens,
  });
  if (result.skipped) return result;
  const { baseline, big, sameConversationSmall } = result;
  const openRatios = {
    open: ratio(big.openMs, baseline.openMs),
    openToSameConversationSmall: ratio(big.openMs, sameConversationSmall.openMs),
    // Before the fill: the long thread's conversation at two messages against the small thread.
    sameConversationSmallToSmall: ratio(sameConversationSmall.openMs, sameConversationSmall.smallThreadOpenMs),
  };
  if (openOnly) return { ...result, ratios: openRatios };
  return {
    ...result,
    ratios: {
      ...openRatios,
      frameMean: ratio(big.frames.mean, baseline.frames.mean),
      frameP95: ratio(big.frames.p95, baseline.frames.p95),
      frameMeanToPlainScroll: ratio(big.frames.mean, big.plainScrollFrames.mean),
      idleMessageRequests: ratio(big.idle.messageRequests, baseline.idle.messageRequests),
      idleWebProcessCpu: ratio(big.idle.webProcessCpuS, baseline.idle.webProcessCpuS),
      idleHostCpu: ratio(big.idle.hostCpuS, baseline.idle.hostCpuS),
      idleServiceCpu: ratio(big.idle.serviceCpuS, baseline.idle.serviceCpuS),
    },
  };
}

const ratio = (a, b) => (b > 0 ? +(a / b).toFixed(2) : null);
let servicePid = 0;
const report = { messages: count };
if (engine !== "webkit") {
  report.chromium = await measureChromium();
  // Kept even if the window's part fails later.
  mkdirSync(artifactsDir, { recursive: true });
  writeFileSync(join(artifactsDir, "bench-web-thread.json"), JSON.stringify(report, null, 2));
}
if (engine !== "chromium") report.webkit = await webkitReport();
mkdirSync(artifactsDir, { recursive: true });
writeFileSync(join(artifactsDir, "bench-web-thread.json"), JSON.stringify(report, null, 2));
console.log(JSON.stringify(report, null, 2));
