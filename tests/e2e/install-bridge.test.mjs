// Connecting a computer as a user does: `curl … | sh -s -- --access full` with a fresh home, no
// terminal (setsid), the development service over HTTPS serving the build's bridge files. Setup
// pairs (the code approved as the demo user in Settings), installs the user service (the `systemctl`
// stand-in starts the bridge on "restart"), and the bridge then heartbeats with shell access and
// answers a shell job.
import assert from "node:assert/strict";
import { existsSync, readFileSync, statSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchChromium, screenshot } from "./lib/browser.mjs";
import { signedInPage } from "./lib/pages.mjs";
import { apiCall, demoToken, runShell, userEnv } from "./lib/installers.mjs";
import { repoRoot } from "./lib/paths.mjs";
import { startService } from "./lib/service.mjs";
import { eventually } from "./lib/wait.mjs";

const bridgeFiles = process.env.KV_BRIDGE_FILES
  ? resolve(process.env.KV_BRIDGE_FILES)
  : resolve(repoRoot, "build/default/bridge");
const fixtures = resolve(repoRoot, "tests/e2e/fixtures/bin");

let service;
let home;
let browser;

function stopBridge() {
  const pidFile = home && join(home, "bridge.pid");
  if (!pidFile || !existsSync(pidFile)) return;
  try {
    process.kill(Number(readFileSync(pidFile, "utf8")), "SIGTERM");
  } catch {
    // already gone
  }
}

before(async () => {
  if (!existsSync(join(bridgeFiles, "SHA256SUMS"))) throw new Error(`bridge files not built: ${bridgeFiles}`);
  service = await startService({ https: true, extraArgs: ["--bridge", bridgeFiles] });
  home = await mkdtemp(join(tmpdir(), "kv-e2e-install-"));
  browser = await launchChromium();
});

after(async () => {
  stopBridge();
  await browser?.close();
  await service?.stop();
  if (home) await rm(home, { recursive: true, force: true });
});

describe("installing the bridge", () => {
  it("one command pairs this computer, starts the bridge as a user service and it runs a shell job", async () => {
    const token = await demoToken(service);
    const env = userEnv(home, service, { PATH: `${fixtures}:/usr/bin:/bin`, BROWSER: "true" });
    const install = runShell(`curl -fsSL ${service.origin}/bridge/install.sh | sh -s -- --access full`, env,
      { timeoutMs: 90_000 });

    // The demo user opens the address with the code and approves it in Settings.
    const { context, page } = await signedInPage(browser, service, { viewport: { width: 1200, height: 860 } });
    const code = await eventually(() => /Enter code: ([A-Z0-9-]+)/.exec(install.output())?.[1], { timeout: 20_000 });
    await page.goto(`${service.origin}/?bridge_code=${code}`);
    const section = page.getByRole("dialog", { name: "Settings" }).locator(".computer-section");
    await section.getByRole("heading", { name: "Approve this computer" }).waitFor();
    await section.getByRole("button", { name: "Approve" }).click();
    await section.getByText("Approved. Finish setup in the terminal on that computer.").waitFor();
    await screenshot(page, "install-bridge-approved-1200");
    await context.close();

    const { code: exit, output } = await install;
    assert.equal(exit, 0, output);
    assert.match(output, /Done\. Bots you own can now see this computer in Kestrelvane\./);
    const binary = join(home, ".kestrelvane/bridge/kestrelvane-agent-bridge");
    assert.equal(statSync(binary).mode & 0o777, 0o755);
    assert.equal(statSync(join(home, ".kestrelvane")).mode & 0o777, 0o700);
    assert.equal(readFileSync(join(home, "systemctl-calls"), "utf8"),
      "--user daemon-reload\n--user enable kestrelvane-bridge.service\n--user restart kestrelvane-bridge.service\n");

    // The bridge the stand-in started heartbeats with shell access ("+computer-shell").
    const harness = async () => (await apiCall(service, "GET", "/api/harness", { token })).body?.data?.computer;
    await eventually(async () => (await harness())?.shell === true, { timeout: 30_000 });

    const job = await apiCall(service, "POST", "/api/computer-jobs",
      { token, body: { kind: "shell", input: { command: "echo installed-$((6 * 7))" } } });
    assert.equal(job.status, 201, JSON.stringify(job.body));
    const done = await eventually(async () => {
      const state = (await apiCall(service, "GET", `/api/computer-jobs/${job.body.data.id}`, { token })).body.data;
      return state.result ? state : null;
    }, { timeout: 30_000 });
    assert.equal(done.result.ok, true, JSON.stringify(done));
    assert.match(JSON.stringify(done), /installed-42/);
  });
});
