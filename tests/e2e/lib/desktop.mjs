// The real desktop host window under Xvfb, driven by WebKitWebDriver, against the development
// service over HTTPS, with a fresh home folder per test file.
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before } from "node:test";
import { artifactsDir, repoRoot } from "./paths.mjs";
import { startService } from "./service.mjs";
import { startDriver, startSession } from "./webdriver.mjs";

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
    home = await mkdtemp(join(tmpdir(), homePrefix));
    state.home = home;
    for (const dir of ["Downloads", ".config", ".cache", ".local/share"]) mkdirSync(join(home, dir), { recursive: true });
    driver = await startDriver({
      binary: driverBinary,
      env: {
        ...process.env,
        HOME: home,
        XDG_CONFIG_HOME: join(home, ".config"),
        XDG_CACHE_HOME: join(home, ".cache"),
        XDG_DATA_HOME: join(home, ".local/share"),
        WEBKIT_DISABLE_COMPOSITING_MODE: "1",
      },
    });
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

/** Saves the window's screenshot under artifacts/ at the repository root. */
export async function saveWindowScreenshot(session, name) {
  mkdirSync(artifactsDir, { recursive: true });
  writeFileSync(join(artifactsDir, `${name}.png`), Buffer.from(await session.screenshot(), "base64"));
}
