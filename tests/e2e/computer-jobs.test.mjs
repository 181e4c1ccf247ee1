// Computer jobs end to end: the owner writes "/shell …" and "/agent …" to their own bot in the
// browser, the paired bridge runs them on "their computer" (the claude stand-in for agent tasks),
// and the output comes back as the bot's reply. Lowered to "edit" in the app, the computer refuses
// shell work and runs agent tasks with the edit flags.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, describe, it } from "node:test";
import { approvePairing, bridgeBinary, bridgeEnv, eventually, useBridgeFlow } from "./lib/bridge.mjs";
import { screenshot } from "./lib/browser.mjs";
import { signedInPage } from "./lib/pages.mjs";
import { openThread } from "./lib/ui.mjs";

const flow = useBridgeFlow("kv-e2e-jobs-");
let daemonOutput = () => "";
after(() => {
  if (process.env.KV_E2E_VERBOSE) console.log(daemonOutput()); // the bridge's lines, when asked for
});

const bridge = (args, extraEnv = {}) =>
  flow.programs.start(bridgeBinary, args, bridgeEnv(flow.home, flow.service, { BRIDGE_CWD: flow.home, ...extraEnv }));

describe("computer jobs", () => {
  it("the owner's bot runs shell commands and agent tasks on their computer within its level", async () => {
    const { context, page } = await signedInPage(flow.browser, flow.service);

    const login = bridge(["login"]);
    await approvePairing(page, login);

    // Full access on this computer; the owner may lower it from the app.
    const daemon = bridge(["run"], { BRIDGE_COMPUTER: "shell", BRIDGE_AUTONOMY: "full", BRIDGE_MAX_ACCESS: "full" });
    daemonOutput = daemon.output;
    await eventually(() => daemon.output().includes("[bridge] Realtime wakeup socket connected."));
    const computerShows = (what) =>
      page.evaluate(async (member) => (await (await fetch("/api/harness")).json()).data.computer?.[member] === true, what);
    await eventually(() => computerShows("shell"));

    const thread = await openThread(page, "Kestrel");
    const box = page.getByLabel("Ask Kestrel", { exact: true });
    const send = async (text) => {
      await box.fill(text);
      await box.press("Enter");
    };

    await send("/shell uname -s");
    await thread.getByText("Exit code: 0").waitFor({ timeout: 20_000 });
    await thread.locator("pre", { hasText: /Linux/ }).first().waitFor();
    assert.match(daemon.output(), /\[bridge\] Computer job job_\w+ \(shell\): "uname -s"/);
    await screenshot(page, "computer-job-shell-1200");

    // Lowered to "edit" in the app: the same message is refused at once. The job's wake-up just
    // brought a heartbeat, and a wake-up within 3 s of one starts none; past that, the change's
    // wake-up brings the new level at once instead of the next regular heartbeat (20 s).
    await new Promise((r) => setTimeout(r, 3500));
    await page.evaluate(async () => {
      const tokens = (await (await fetch("/api/agent-bridge/tokens")).json()).data;
      await fetch(`/api/agent-bridge/computers/${tokens[0].id}`, {
        method: "PATCH",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({ access: "edit" }),
      });
    });
    await eventually(async () => (await computerShows("agent")) && !(await computerShows("shell")), { timeout: 45_000 });
    await send("/shell uname -s");
    await thread.getByText("Shell jobs are not enabled on this computer.").waitFor({ timeout: 15_000 });

    // An agent task runs the claude stand-in with the edit flags.
    const record = join(flow.home, "agent-run");
    await send(`/agent dump-env:${record}`);
    await eventually(() => existsSync(`${record}.args`), { timeout: 20_000 });
    const args = readFileSync(`${record}.args`, "utf8").split("\n");
    const at = args.indexOf("--permission-mode");
    assert.ok(at > 0, args.join(" "));
    assert.equal(args[at + 1], "acceptEdits");
    assert.ok(!args.includes("--dangerously-skip-permissions"));
    await eventually(() => /Computer job job_\w+ finished/.test(daemon.output().split("(agent)")[1] ?? ""), { timeout: 20_000 });
    await eventually(async () => (await thread.locator(".thread-live").count()) === 0, { timeout: 20_000 });
    await screenshot(page, "computer-job-agent-1200");
    await context.close();
  });
});
