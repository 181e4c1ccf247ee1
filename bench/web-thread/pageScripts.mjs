// Measurements that run inside the page, so both engines (Chromium through Playwright, the host
// window's WebKitGTK through WebKitWebDriver) time exactly the same work with the page's own
// clock. Each is a self-contained async function of one argument: it must not close over
// anything, because WebDriver receives it as source text.

/** Frame gap statistics; frame gaps land on multiples of the refresh interval. */
export function frameStats(values, lateMs = 20) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? 0;
  const mean = sorted.reduce((s, v) => s + v, 0) / Math.max(1, sorted.length);
  return {
    n: sorted.length,
    mean: +mean.toFixed(2),
    p50: +at(0.5).toFixed(2),
    p95: +at(0.95).toFixed(2),
    max: +(sorted.at(-1) ?? 0).toFixed(2),
    // A p95 only lands on 16.7 or 33.3 ms; the share of gaps past one interval (plus slack)
    // says how many frames were missed.
    lateShare: +(sorted.filter((d) => d > lateMs).length / Math.max(1, sorted.length)).toFixed(3),
  };
}

/**
 * Clicks the inbox row named `name` and resolves with the milliseconds until a row holding
 * `lastText` is in the thread and two more frames have been drawn.
 */
export async function openInPage({ name, lastText, timeoutMs = 30_000 }) {
  const list = document.querySelector('section[aria-label="Messages"]') ?? document;
  const button = [...list.querySelectorAll(".inbox-row-main")].find(
    (b) => b.querySelector(".inbox-row-name")?.textContent === name,
  );
  if (!button) return { error: `no inbox row ${name}` };
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const started = performance.now();
  button.click();
  const shown = () =>
    [...document.querySelectorAll("section.thread .thread-row")].some((r) => r.textContent.includes(lastText));
  while (!shown()) {
    if (performance.now() - started > timeoutMs) return { error: `${lastText} not shown` };
    await frame();
  }
  await frame();
  await frame();
  return { ms: performance.now() - started };
}

/**
 * Scrolls the open thread upwards 160 px a frame for `ms`, from the bottom (wrapping at the top),
 * and resolves with the gaps between animation frames and the rows in the document.
 */
export async function scrollInPage({ ms = 3000 }) {
  const el = document.querySelector("section.thread .thread-scroll");
  if (!el) return { error: "no thread" };
  el.scrollTop = el.scrollHeight;
  const deltas = [];
  await new Promise((resolve) => {
    let last = performance.now();
    const end = last + ms;
    const step = (now) => {
      deltas.push(now - last);
      last = now;
      el.scrollTop -= 160;
      if (el.scrollTop <= 0) el.scrollTop = el.scrollHeight;
      if (now < end) requestAnimationFrame(step);
      else resolve();
    };
    requestAnimationFrame(step);
  });
  return { deltas: deltas.slice(1), rendered: el.querySelectorAll(".thread-row").length };
}

/**
 * One step of paging back: waits for the view to settle, goes to the top, presses "Earlier
 * messages" once it is enabled and waits for the page to arrive. Resolves false when there is
 * no earlier page.
 */
export async function earlierPageInPage() {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const thread = document.querySelector("section.thread");
  const button = (text) => [...(thread?.querySelectorAll("button") ?? [])].find((b) => b.textContent.trim() === text);
  await sleep(300);
  const scroller = thread.querySelector(".thread-scroll");
  // The button is disabled while any fetch runs (the periodic refetch of all pages included),
  // and the list may still settle on its kept place: keep going to the top until it can be pressed.
  for (let waited = 0; ; waited += 50) {
    scroller.scrollTop = 0;
    const earlier = button("Earlier messages");
    if (earlier && !earlier.disabled) {
      earlier.click();
      break;
    }
    if (!earlier && !button("Loading…") && waited >= 3000) return false;
    if (waited >= 60_000) return false;
    await sleep(50);
  }
  for (let waited = 0; button("Loading…") && waited < 60_000; waited += 50) await sleep(50);
  return true;
}

/**
 * The engine's floor for the same scroll: a static list of plain text lines (no script, no
 * virtual list) laid over the thread's scroll area, scrolled the same way. Resolves with its
 * frame gaps.
 */
export async function plainScrollInPage({ ms = 3000 }) {
  const area = document.querySelector("section.thread .thread-scroll");
  if (!area) return { error: "no thread" };
  const rect = area.getBoundingClientRect();
  const box = document.createElement("div");
  Object.assign(box.style, {
    position: "fixed", left: `${rect.left}px`, top: `${rect.top}px`, width: `${rect.width}px`, height: `${rect.height}px`,
    overflowY: "auto", background: "var(--bg)", zIndex: "50",
  });
  for (let i = 0; i < 3000; i++) {
    const line = document.createElement("div");
    line.textContent = `Note ${i} in a plain line`;
    line.style.padding = "12px 16px";
    box.append(line);
  }
  document.body.append(box);
  box.scrollTop = box.scrollHeight;
  const deltas = [];
  await new Promise((resolve) => {
    let last = performance.now();
    const end = last + ms;
    const step = (now) => {
      deltas.push(now - last);
      last = now;
      box.scrollTop -= 160;
      if (box.scrollTop <= 0) box.scrollTop = box.scrollHeight;
      if (now < end) requestAnimationFrame(step);
      else resolve();
    };
    requestAnimationFrame(step);
  });
  box.remove();
  return { deltas: deltas.slice(1) };
}
