// The real desktop host window under Xvfb, driven by WebKitWebDriver, against the development
// service over HTTPS, with a fresh home folder per test file.
import { existsSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before } from "node:test";
import { artifactsDir, repoRoot } from "./paths.mjs";
import { startService } from "./service.mjs";
import { startDriver, startSession } from "./webdriver.mjs";

/**
 * A new empty home folder (`prefix` plus random letters) with Downloads and the XDG folders, and
 * this process's environment pointed at it with `extra` on top, so a window finds no data of an
 * earlier start.
 */
export function freshHome(prefix, extra = {}) {
  const home = mkdtempSync(prefix);
  for (const dir of ["Downloads", ".config", ".cache", ".local/share"]) mkdirSync(join(home, dir), { recursive: true });
  return {
    home,
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: join(home, ".config"),
      XDG_CACHE_HOME: join(home, ".cache"),
      XDG_DATA_HOME: join(home, ".local/share"),
      ...extra,
    },
  };
}

const host = process.env.KV_DESKTOP_TEST_HOST
  ? resolve(process.env.KV_DESKTOP_TEST_HOST)
  : resolve(repoRoot, "build/default/tests/desktop/kestrelvane-desktop-test");
const driverBinary = "/usr/bin/WebKitWebDriver";

/** Why the desktop window cannot run here, or null when it can. */
export const desktopMissing = !process.env.DISPLAY
  ? "no display (run under xvfb-run)"
  : !existsSync(host)
    ? `desktop test host not built: ${host}`
    : !existsSync(driverBinary)
      ? "WebKitWebDriver is not installed"
      : null;

/**
 * Starts the service (with `serviceArgs`), the driver and the host window before the file's tests (unless
 * `desktopMissing`) and stops them after. The returned object's `service`, `session` and `home`
 * (the window's home folder, with its Downloads) are set once the tests run.
 */
export function useDesktopWindow(homePrefix, serviceArgs = []) {
  const state = { service: null, session: null, home: null };
  let driver;
  let home;
  before(async () => {
    if (desktopMissing) return;
    state.service = await startService({ https: true, extraArgs: serviceArgs });
    const fresh = freshHome(join(tmpdir(), homePrefix), { WEBKIT_DISABLE_COMPOSITING_MODE: "1" });
    home = fresh.home;
    state.home = home;
    driver = await startDriver({ binary: driverBinary, env: fresh.env });
    state.session = await startSession(driver, host, [
      "--kv-test-automation",
      `--kv-test-origin=${state.service.origin}`,
      `--kv-test-ca=${state.service.ca}`,
    ]);
  });
  after(async () => {
    await state.session?.end();
    await driver?.stop();
    await state.service?.stop();
    if (home) await rm(home, { recursive: true, force: true });
  });
  return state;
}

// Without compositing (the window's mode here), the driver's screenshot answers only after the
// page paints a frame following the request, and an idle page paints none: the call would never
// return. While the picture is taken, an invisible outline on the root changes every frame.
const nudgePaint = `const root = document.documentElement;
  window.__kvShot = true;
  let wide = false;
  const step = () => {
    if (!window.__kvShot) return root.style.removeProperty("outline");
    wide = !wide;
    root.style.outline = wide ? "1px solid transparent" : "0px solid transparent";
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);`;

/** Saves the window's screenshot under artifacts/ at the repository root. */
export async function saveWindowScreenshot(session, name) {
  mkdirSync(artifactsDir, { recursive: true });
  await session.execute(nudgePaint);
  try {
    writeFileSync(join(artifactsDir, `${name}.png`), Buffer.from(await session.screenshot(), "base64"));
  } finally {
    await session.execute("window.__kvShot = false;");
  }
}

/** A page script: clicks the first enabled button whose text or label is `name` inside `scope`. */
export const clickButton = (name, scope = "body") => `
  const root = document.querySelector(${JSON.stringify(scope)});
  const button = root && [...root.querySelectorAll("button")].find((b) =>
    !b.disabled && (b.textContent.trim() === ${JSON.stringify(name)} || b.getAttribute("aria-label") === ${JSON.stringify(name)}));
  if (button) { button.click(); return true; }
  return false;`;

/**
 * A waiter for one test file: `must(session, predicate, what)` waits for the page script
 * `predicate` to give a truthy value and returns it; otherwise it saves the window as
 * `<name>-failed-<what>` and fails with `what`. KV_TRACE prints each step as it starts.
 */
export function windowSteps(name) {
  return async function must(session, predicate, what, timeoutMs = 20_000) {
    if (process.env.KV_TRACE) console.error(new Date().toISOString(), what);
    const value = await session.waitFor(predicate, timeoutMs);
    if (!value) await saveWindowScreenshot(session, `${name}-failed-${what.replace(/\W+/g, "-")}`);
    if (!value) throw new Error(`not shown in the window: ${what}`);
    return value;
  };
}

/**
 * Signs the window in as the seeded demo user and from then on counts every "Unsupported desktop
 * request." the page shows; `refusedRequests(session)` reads the count.
 */
export async function signInDemo(session, service, must) {
  await must(session, "return document.body.innerText.includes('Sign in to Messages')", "sign-in form");
  await (await session.find('input[name="email"]')).type(service.demo.email);
  await (await session.find('input[name="password"]')).type(service.demo.password);
  await (await session.find('button[type="submit"]')).click();
  await must(session, "return document.querySelector('nav[aria-label=\"Main\"]')", "shell shown", 25_000);
  await session.execute(`window.__refused = 0;
    new MutationObserver(() => { if (document.body.innerText.includes("Unsupported desktop request.")) window.__refused++; })
      .observe(document.body, { subtree: true, childList: true, characterData: true });`);
}

export const refusedRequests = (session) => session.execute("return window.__refused");
