// The preview renderer: reads {html, clicks} on standard input, loads the page in a 390 x 720
// viewport at scale 1 with every request aborted, replays the taps as clicks, and writes one
// JPEG to standard output. It runs inside the locked-down preview container, which is the
// sandbox: Chromium's own sandbox cannot start under --cap-drop=ALL and no-new-privileges.
import { existsSync } from "node:fs";
import { chromium } from "playwright-core";

const WIDTH = 390;
const HEIGHT = 720;
const MAX_PAGE = 100_000;
const MAX_TAPS = 24;

// The image links its browser here; elsewhere (a developer's machine) Debian's chromium.
function browserPath() {
  const candidates = [
    `${process.env.PLAYWRIGHT_BROWSERS_PATH ?? "/opt/browsers"}/headless_shell`,
    "/usr/bin/chromium-headless-shell",
    "/usr/bin/chromium",
  ];
  const found = candidates.find((p) => existsSync(p));
  if (!found) throw new Error("no browser");
  return found;
}

async function readInput() {
  const chunks = [];
  let size = 0;
  for await (const chunk of process.stdin) {
    size += chunk.length;
    if (size > 4 * MAX_PAGE) throw new Error("input too large");
    chunks.push(chunk);
  }
  const input = JSON.parse(Buffer.concat(chunks).toString("utf8"));
  const html = input?.html;
  const clicks = input?.clicks;
  if (typeof html !== "string" || Buffer.byteLength(html) > MAX_PAGE || !Array.isArray(clicks) || clicks.length > MAX_TAPS)
    throw new Error("bad input");
  for (const c of clicks)
    if (!Number.isInteger(c?.x) || !Number.isInteger(c?.y) || c.x < 0 || c.x >= WIDTH || c.y < 0 || c.y >= HEIGHT)
      throw new Error("bad tap");
  return { html, clicks };
}

async function main() {
  const { html, clicks } = await readInput();
  const browser = await chromium.launch({
    executablePath: browserPath(),
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run", "--disable-extensions",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--proxy-server=127.0.0.1:9", "--proxy-bypass-list=<-loopback>", "--host-resolver-rules=MAP * ~NOTFOUND"],
  });
  try {
    const context = await browser.newContext({
      viewport: { width: WIDTH, height: HEIGHT },
      deviceScaleFactor: 1,
      isMobile: false,
      hasTouch: false,
      javaScriptEnabled: true,
      serviceWorkers: "block",
      acceptDownloads: false,
      offline: true,
    });
    // Nothing leaves the page: every request, the page's own subresources included, is aborted.
    await context.route("**/*", (route) => route.abort());
    const page = await context.newPage();
    await page.setContent(html, { waitUntil: "load", timeout: 5000 });
    for (const { x, y } of clicks) {
      await page.mouse.click(x, y);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    }
    const jpeg = await page.screenshot({ type: "jpeg", quality: 80, scale: "css", fullPage: false, timeout: 5000 });
    process.stdout.write(jpeg);
  } finally {
    await browser.close();
  }
}

main().catch(() => {
  // Diagnostics stay inside the container: the bridge forwards none of them.
  process.exitCode = 1;
});
