// The bridge program and its helpers in browser flows: programs started with a clean environment
// and the stand-in tools first on PATH, pairing approved from a signed-in page, and waiting for a
// condition without fixed sleeps.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { resolve } from "node:path";
import { repoRoot } from "./paths.mjs";

export const bridgeBuild = resolve(repoRoot, "build/default/runner");
export const bridgeBinary = process.env.KV_BRIDGE ? resolve(process.env.KV_BRIDGE) : resolve(bridgeBuild, "kestrelvane-agent-bridge");
export const bridgeFixtures = resolve(repoRoot, "runner/tests/fixtures");

/** Polls `check` until it gives a truthy value, which it returns. */
export async function eventually(check, { timeout = 15_000, interval = 100, what = "" } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = await check();
    if (last) return last;
    await new Promise((r) => setTimeout(r, interval));
  }
  throw new Error(`condition not met in time${what ? `: ${what}` : ""} (last: ${JSON.stringify(last)})`);
}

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
