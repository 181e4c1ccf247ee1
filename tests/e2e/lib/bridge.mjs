// The bridge program and its helpers in browser flows: the service over HTTPS with a home folder
// and a browser for one test file, programs started with a clean environment and the stand-in
// tools first on PATH, pairing approved from a signed-in page, and waiting for a condition without
// fixed sleeps.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before } from "node:test";
import { launchChromium } from "./browser.mjs";
import { repoRoot } from "./paths.mjs";
import { startService } from "./service.mjs";
import { eventually } from "./wait.mjs";

export { eventually };

export const bridgeBuild = resolve(repoRoot, "build/default/runner");
export const bridgeBinary = process.env.KV_BRIDGE ? resolve(process.env.KV_BRIDGE) : resolve(bridgeBuild, "kestrelvane-agent-bridge");
export const bridgeFixtures = resolve(repoRoot, "runner/tests/fixtures");

/** What a bridge sees: its own home, the service's CA and address, the stand-in tools first. */
export function bridgeEnv(home, service, extra = {}) {
  return {
    PATH: `${bridgeFixtures}:/usr/bin:/bin`,
    HOME: home,
    TMPDIR: home,
    SSL_CERT_FILE: service.ca,
    KESTRELVANE_API_URL: service.origin,
    // Where no desktop is running, the address opener uses this instead of a real browser.
    BROWSER: "true",
    ...extra,
  };
}

/** The programs one test file starts; `stopAll` ends those still running. */
export class Programs {
  children = [];

  /** Runs `binary` with exactly `env`; output is both streams as they arrive. */
  start(binary, args, env, options = {}) {
    const child = spawn(binary, args, { stdio: ["ignore", "pipe", "pipe"], env, ...options });
    let output = "";
    child.stdout.on("data", (c) => (output += c.toString()));
    child.stderr.on("data", (c) => (output += c.toString()));
    this.children.push(child);
    const exited = new Promise((r) => child.once("exit", (code) => r(code)));
    return { child, output: () => output, exited };
  }

  async stopAll() {
    const running = this.children.filter((c) => c.exitCode === null && c.signalCode === null);
    for (const c of running) c.kill("SIGTERM");
    await Promise.all(running.map((c) => new Promise((r) => (c.exitCode === null && c.signalCode === null ? c.once("exit", r) : r()))));
  }
}

/**
 * Before the file's tests: checks that each of `needs` ({ what: path }) is built, starts the
 * service over HTTPS (the bridge only talks HTTPS), makes a home folder named from `homePrefix`,
 * runs `prepare(flow)` and launches Chromium. After them: ends the programs still running, the
 * browser and the service, and removes the folder. `programs` is there at once; `service`, `home`
 * and `browser` are set once the tests run. A file's own top-level `before` may run alongside this
 * one, so set-up in the home folder belongs in `prepare`.
 */
export function useBridgeFlow(homePrefix, { needs = { bridge: bridgeBinary }, prepare = async () => {} } = {}) {
  const flow = { service: null, home: null, browser: null, programs: new Programs() };
  before(async () => {
    for (const [what, path] of Object.entries(needs)) if (!existsSync(path)) throw new Error(`${what} not built: ${path}`);
    flow.service = await startService({ https: true });
    flow.home = await mkdtemp(join(tmpdir(), homePrefix));
    await prepare(flow);
    flow.browser = await launchChromium();
  });
  after(async () => {
    await flow.programs.stopAll();
    await flow.browser?.close();
    await flow.service?.stop();
    if (flow.home) await rm(flow.home, { recursive: true, force: true });
  });
  return flow;
}

/**
 * Sets the signed-in user's own bot Kestrel to work with `model` (a command line on a paired
 * computer answers it); gives the bot's { id, name }.
 */
export function ownBotOn(page, model = "claude-sonnet-4") {
  return page.evaluate(async (model) => {
    const inbox = (await (await fetch("/api/inbox")).json()).data;
    const bot = inbox.agents.find((a) => a.name === "Kestrel");
    await fetch(`/api/agents/${bot.id}`, {
      method: "PATCH",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ model }),
    });
    return { id: bot.id, name: bot.name };
  }, model);
}

/** The pairing code a running `login` prints. */
export const pairingCode = (login) => eventually(() => /Enter code: ([A-Z]{4}-[A-Z]{4})/.exec(login.output())?.[1]);

/**
 * Approves a running `login` as the user signed in on `page` and waits for it to save its token.
 * Answers what the lookup and the approval said.
 */
export async function approvePairing(page, login, extra = {}) {
  const code = await pairingCode(login);
  const answers = await page.evaluate(
    async ([userCode, extra]) => {
      const lookup = await (await fetch(`/api/agent-bridge/pair/lookup?code=${userCode}`)).json();
      const answer = await fetch("/api/agent-bridge/pair/approve", {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({ user_code: userCode, decision: "approve", ...extra }),
      });
      return { lookup: lookup.data?.status, status: (await answer.json()).data?.status };
    },
    [code, extra],
  );
  assert.equal(await login.exited, 0, login.output());
  return answers;
}
