// Starts the real development service on a free loopback port, serving the built web client.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { repoRoot, webDist } from "./paths.mjs";

/** The service binary: $KV_DEVSERVICE, else the default build's. */
export function serviceBinary() {
  return process.env.KV_DEVSERVICE
    ? resolve(process.env.KV_DEVSERVICE)
    : resolve(repoRoot, "build/default/service/kestrelvane-devservice");
}

/** Signs `account` ({ email, password }) in from node; gives the session's bearer token. */
export async function sessionToken(service, account) {
  const answer = await fetch(`${service.origin}/api/auth/sign-in/email`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ email: account.email, password: account.password }),
  });
  return answer.headers.get("set-auth-token");
}

/**
 * Runs the service with a fresh data folder (or `data`, one a previous run left), over plain HTTP
 * unless `https` (then `ca` is the path of its generated CA certificate), serving `web` unless it
 * is null, and resolves once it prints its origin. `stop()` ends it and removes the data folder it
 * made.
 */
export async function startService({ web = webDist, https = false, extraArgs = [], timeoutMs = 20_000, data: kept = null } = {}) {
  const binary = serviceBinary();
  if (!existsSync(binary)) throw new Error(`development service not built: ${binary} (run scripts/build.sh)`);
  if (web !== null && !existsSync(join(web, "index.html"))) throw new Error(`web client not built: ${web} (run npm run build in web/)`);
  const data = kept ?? (await mkdtemp(join(tmpdir(), "kv-e2e-service-")));
  const webArgs = web === null ? [] : ["--web", web];
  const child = spawn(binary, ["--data", data, "--port", "0", ...(https ? [] : ["--http"]), ...webArgs, ...extraArgs], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  const origin = await new Promise((resolveOrigin, reject) => {
    const timer = setTimeout(() => reject(new Error(`service did not start in time:\n${output}`)), timeoutMs);
    const onData = (chunk) => {
      output += chunk.toString();
      const match = /^listening (\S+)$/m.exec(output);
      if (match) {
        clearTimeout(timer);
        resolveOrigin(match[1]);
      }
    };
    child.stdout.on("data", onData);
    child.stderr.on("data", (chunk) => (output += chunk.toString()));
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`service exited with ${code}:\n${output}`));
    });
  });
  const demo = /demo sign-in:\s+(\S+) \/ (\S+)/.exec(output);
  return {
    origin,
    data,
    pid: child.pid,
    demo: demo ? { email: demo[1], password: demo[2] } : null,
    ca: https ? join(data, "ca.pem") : null,
    output: () => output,
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once("exit", r));
        child.kill("SIGTERM");
        const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
        await exited;
        clearTimeout(timer);
      }
      if (!kept) await rm(data, { recursive: true, force: true });
    },
  };
}
