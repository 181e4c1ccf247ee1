// Steps the web client benchmarks share: the development service with the demo user signed in on
// one page, switching the team workspace, and timing reads and bulk writes from inside the page
// (its cookie session).
import { launchBrowser } from "../../tests/e2e/lib/browser.mjs";
import { startService } from "../../tests/e2e/lib/service.mjs";
import { shellShown, signIn } from "../../tests/e2e/lib/ui.mjs";

/**
 * Starts the service (with `service` options) and a browser, and signs the demo user in on a page
 * of `viewport`. `close()` ends both.
 */
export async function demoPage({ viewport = { width: 1200, height: 820 }, service: options = {} } = {}) {
  const service = await startService(options);
  let browser;
  try {
    browser = await launchBrowser();
    const page = await browser.newPage(viewport);
    await page.goto(service.origin);
    await signIn(page, service.demo);
    await shellShown(page);
    return {
      service,
      browser,
      page,
      async close() {
        await browser.close();
        await service.stop();
      },
    };
  } catch (error) {
    await browser?.close();
    await service.stop();
    throw error;
  }
}

/** The teams the page's user belongs to. */
export function teams(page) {
  return page.evaluate(async () => (await (await fetch("/api/teams")).json()).data);
}

/** Switches the work sections to the workspace `name` through the switcher in their header. */
export async function chooseWorkspace(page, name) {
  await page.getByRole("navigation", { name: "Main" }).getByRole("button", { name: /^(Team|Personal)$/ }).click();
  await page.getByRole("button", { name: /^Switch workspace, / }).click();
  const dialog = page.getByRole("dialog", { name: "Workspaces" });
  await dialog.getByRole("listitem").filter({ hasText: name }).first().click();
  await dialog.waitFor({ state: "detached" });
}

/** GETs `url` `n` times one after another from the page: each time in ms and the answer's length. */
export function timedFetches(page, url, n = 5) {
  return page.evaluate(
    async ({ url, n }) => {
      const times = [];
      let bytes = 0;
      for (let i = 0; i < n; i++) {
        const started = performance.now();
        const text = await (await fetch(url)).text();
        times.push(performance.now() - started);
        bytes = text.length;
      }
      return { times, bytes };
    },
    { url, n },
  );
}

/**
 * POSTs each of `requests` ({ url, body, type, headers }: `body` a string of content type `type`)
 * from the page, `concurrency` at a time; throws on the first answer that is not ok.
 */
export function postAll(page, requests, concurrency = 16) {
  return page.evaluate(
    async ({ requests, concurrency }) => {
      let next = 0;
      const worker = async () => {
        while (next < requests.length) {
          const { url, body, type, headers = {} } = requests[next++];
          const answer = await fetch(url, { method: "POST", headers: { "content-type": type, ...headers }, body });
          if (!answer.ok) throw new Error(`${url}: ${answer.status} ${await answer.text()}`);
        }
      };
      await Promise.all(Array.from({ length: concurrency }, worker));
    },
    { requests, concurrency },
  );
}

/**
 * Scrolls the element at `selector` by `step` px each frame for `ms` (from the top, or from the
 * bottom upwards when `step` is negative, wrapping around at the far end). Gives each frame's
 * time since the one before and how many `rows` are in the DOM at the end.
 */
export function scrollFrames(page, selector, { ms = 3000, step = 160, rows = ".virtual-row" } = {}) {
  return page.locator(selector).evaluate(
    (el, { ms, step, rows }) =>
      new Promise((resolve) => {
        const start = () => (el.scrollTop = step > 0 ? 0 : el.scrollHeight);
        const atEnd = () => (step > 0 ? el.scrollTop + el.clientHeight >= el.scrollHeight - 1 : el.scrollTop <= 0);
        start();
        const deltas = [];
        let last = performance.now();
        const end = last + ms;
        const frame = (now) => {
          deltas.push(now - last);
          last = now;
          el.scrollTop += step;
          if (atEnd()) start();
          if (now < end) requestAnimationFrame(frame);
          else resolve({ deltas, rendered: el.querySelectorAll(rows).length });
        };
        requestAnimationFrame(frame);
      }),
    { ms, step, rows },
  );
}
