// Settings figures, each a ratio against a baseline measured in the same run:
//   1. the `desktop_update` host command's round trip from the page, against an `api_request`
//      the host refuses (both answered inside the host, no network);
//   2. GET /api/harness and opening the "Your computer" group (until every card is drawn) with
//      20 paired computers, against 1;
//   3. Approve pressed in the sheet until the bridge program has saved its token, against the
//      bridge's poll interval.
//
//   node bench/settings/run.mjs [--rounds 200]
//
// Needs the built service, bridge and desktop test host (build/default), web/dist, Chromium and,
// for figure 1, a display (run under xvfb-run) and WebKitWebDriver.
import { existsSync, statSync } from "node:fs";
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
// The end-to-end tests' helpers, with their playwright-core (tests/e2e: npm ci).
import { bridgeBinary, bridgeEnv, eventually, Programs } from "../../tests/e2e/lib/bridge.mjs";
import { launchChromium } from "../../tests/e2e/lib/browser.mjs";
import { repoRoot } from "../../tests/e2e/lib/paths.mjs";
import { signedUpPage } from "../../tests/e2e/lib/pages.mjs";
import { sessionToken, startService } from "../../tests/e2e/lib/service.mjs";
import { startDriver, startSession } from "../../tests/e2e/lib/webdriver.mjs";
import { median, numberArg } from "../lib/figures.mjs";

const rounds = numberArg("--rounds", 200);
const host = resolve(repoRoot, "build/default/tests/desktop/kestrelvane-desktop-test");
const fmt = (ms) => `${ms.toFixed(ms < 1 ? 3 : 1)} ms`;
const line = (name, a, b, what, base) =>
  console.log(`${name}: ${what} ${fmt(a)}, ${base} ${fmt(b)}, ratio ${(a / b).toFixed(2)}`);

// ---- 1. desktop_update against a refused api_request ------------------------------------------
async function hostCommands() {
  if (!process.env.DISPLAY || !existsSync(host) || !existsSync("/usr/bin/WebKitWebDriver")) {
    console.log("1. skipped: needs a display, the desktop test host and WebKitWebDriver");
    return;
  }
  const service = await startService({ https: true });
  const home = await mkdtemp(join(tmpdir(), "kv-bench-settings-"));
  const driver = await startDriver({ env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, ".config"), XDG_CACHE_HOME: join(home, ".cache"), XDG_DATA_HOME: join(home, ".local/share"), WEBKIT_DISABLE_COMPOSITING_MODE: "1" } });
  const session = await startSession(driver, host, ["--kv-test-automation", `--kv-test-origin=${service.origin}`, `--kv-test-ca=${service.ca}`]);
  try {
    await session.waitFor("return document.body.innerText.includes('Sign in to Messages');");
    const times = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const invoke = window.__kestrelvaneInvoke;
       (async () => {
         // The page's clock is coarse (1 ms): each sample is the mean of a batch of ten calls.
         const update = [], refused = [];
         for (let i = 0; i < arguments[0]; i++) {
           let t = performance.now();
           for (let k = 0; k < 10; k++) await invoke('desktop_update', { check: false });
           update.push((performance.now() - t) / 10);
           t = performance.now();
           for (let k = 0; k < 10; k++)
             await invoke('api_request', { method: 'PATCH', path: '/api/agent-bridge/computers/x', body: { access: 'full' } }).catch(() => null);
           refused.push((performance.now() - t) / 10);
         }
         done({ update, refused });
       })();`,
      [rounds],
    );
    line("1. host commands", median(times.update), median(times.refused), "desktop_update", "refused api_request");
  } finally {
    await session.end();
    await driver.stop();
    await service.stop();
    await rm(home, { recursive: true, force: true });
  }
}

// ---- 2. harness and the Status group with 20 computers against 1 ------------------------------
async function pairByApi(origin, token, n) {
  const json = { "content-type": "application/json" };
  for (let i = 0; i < n; i++) {
    const started = (await (await fetch(`${origin}/api/agent-bridge/pair/start`, { method: "POST", headers: json, body: JSON.stringify({ hostname: `computer-${i}`, cwd: `/home/bench/${i}` }) })).json()).data;
    await fetch(`${origin}/api/agent-bridge/pair/approve`, { method: "POST", headers: { ...json, authorization: `Bearer ${token}` }, body: JSON.stringify({ user_code: started.user_code, decision: "approve", enable_bridge: false }) });
    const polled = (await (await fetch(`${origin}/api/agent-bridge/pair/poll`, { method: "POST", headers: json, body: JSON.stringify({ device_code: started.device_code }) })).json()).data;
    const machine = { platform: "linux", arch: "x64", autonomy: "edit", access: "edit", max_access: "full", ssh_hosts: ["build-box", "nas"], tailscale: { ip: `100.64.0.${i + 1}`, dns_name: null } };
    await fetch(`${origin}/api/agent-bridge/heartbeat`, { method: "POST", headers: { ...json, authorization: `Bearer ${polled.token}` }, body: JSON.stringify({ clis: ["claude"], cli_details: [{ cli: "claude", installed: true, authenticated: true }], bridge_version: "1.0.0+computer", hostname: `computer-${i}`, cwd: `/home/bench/${i}`, machine }) });
  }
}

async function harnessAndStatus() {
  // Thirty pairing starts a minute are allowed: two services keep the accounts apart and in budget.
  const service = await startService();
  const browser = await launchChromium();
  try {
    const accounts = [];
    for (const n of [1, 20]) {
      const { page, account } = await signedUpPage(browser, service, `bench${n}`, { width: 1200, height: 900 });
      const token = await sessionToken(service, account);
      await pairByApi(service.origin, token, n);
      accounts.push({ n, page, token });
    }
    const harness = { 1: [], 20: [] };
    for (let i = 0; i < rounds; i++)
      for (const { n, token } of accounts) {
        const t = performance.now();
        await (await fetch(`${service.origin}/api/harness`, { headers: { authorization: `Bearer ${token}` } })).json();
        harness[n].push(performance.now() - t);
      }
    line("2a. GET /api/harness", median(harness[20]), median(harness[1]), "20 computers", "1");

    const opened = { 1: [], 20: [] };
    for (const { n, page } of accounts) {
      await page.getByRole("button", { name: "My profile" }).click();
      await page.getByRole("button", { name: "Your computer", exact: true }).waitFor();
    }
    for (let i = 0; i < Math.max(10, Math.floor(rounds / 10)); i++)
      for (const { n, page } of accounts) {
        const ms = await page.evaluate(async (n) => {
          const button = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Your computer");
          const t = performance.now();
          button.click();
          await new Promise((resolve) => {
            const check = () => (document.querySelectorAll(".computer-card").length === n && document.querySelectorAll(".paired-row").length === n ? resolve() : requestAnimationFrame(check));
            check();
          });
          const took = performance.now() - t;
          button.click();
          return took;
        }, n);
        opened[n].push(ms);
      }
    line("2b. open Your computer until drawn", median(opened[20]), median(opened[1]), "20 computers", "1");
  } finally {
    await browser.close();
    await service.stop();
  }
}

// ---- 3. Approve to the bridge's saved token against its poll interval ------------------------
async function approveToToken() {
  if (!existsSync(bridgeBinary)) {
    console.log("3. skipped: the bridge is not built");
    return;
  }
  const service = await startService({ https: true });
  const browser = await launchChromium();
  const root = await mkdtemp(join(tmpdir(), "kv-bench-pair-"));
  const programs = new Programs();
  try {
    const { page } = await signedUpPage(browser, service, "bench-pair", { width: 1200, height: 900 });
    const waits = [];
    let interval = 2000;
    for (let i = 0; i < 5; i++) {
      const home = join(root, `h${i}`);
      await mkdir(join(home, "work"), { recursive: true });
      const login = programs.start(bridgeBinary, ["login"], bridgeEnv(home, service), { cwd: join(home, "work") });
      const address = await eventually(() => /or visit: (\S+)/.exec(login.output())?.[1], { interval: 20 });
      await page.goto(address);
      const approve = page.getByRole("button", { name: "Approve" });
      await approve.waitFor();
      const file = join(home, ".kestrelvane", "bridge.json");
      const t = performance.now();
      await approve.click();
      while (!existsSync(file) || statSync(file).size === 0) await new Promise((r) => setTimeout(r, 5));
      waits.push(performance.now() - t);
      await login.exited;
    }
    line("3. Approve to saved token", median(waits), interval, "median wait", "poll interval");
    console.log(`   waits: ${waits.map((w) => w.toFixed(0)).join(", ")} ms`);
  } finally {
    await programs.stopAll();
    await browser.close();
    await service.stop();
    await rm(root, { recursive: true, force: true });
  }
}

await hostCommands();
await harnessAndStatus();
await approveToToken();
