// The bridge installers as a user runs them: a fresh home folder, the development service over
// HTTPS serving a bridge folder, and `curl … | sh` started in a new session (no terminal) or
// under `script` (a terminal).
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { chmodSync, copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { request as httpsRequest } from "node:https";
import { join, resolve } from "node:path";
import { repoRoot } from "./paths.mjs";

export const installersDir = resolve(repoRoot, "web/public/bridge");

/** This machine's bridge file name on the service. */
export function platformFileName() {
  const arch = { x64: "x64", arm64: "arm64" }[process.arch];
  const os = { linux: "linux", darwin: "darwin" }[process.platform];
  if (!arch || !os) throw new Error(`no bridge file name for ${process.platform} ${process.arch}`);
  return `kestrelvane-agent-bridge-${os}-${arch}`;
}

export const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

/**
 * Fills `dir` the way the build does: both installers, `files` (name → bytes) with files.json
 * listing `listed` (default: the names of `files`) and SHA256SUMS of `sums` (default: of `files`).
 */
export function writeBridgeFolder(dir, { files, listed = Object.keys(files), sums = files }) {
  mkdirSync(dir, { recursive: true });
  for (const name of ["install.sh", "install.ps1"]) copyFileSync(join(installersDir, name), join(dir, name));
  for (const [name, bytes] of Object.entries(files)) {
    writeFileSync(join(dir, name), bytes);
    chmodSync(join(dir, name), 0o755);
  }
  writeFileSync(join(dir, "files.json"), JSON.stringify(listed));
  writeFileSync(join(dir, "SHA256SUMS"), Object.entries(sums).map(([n, b]) => `${sha256(b)}  ${n}\n`).join(""));
}

/** Runs a shell command line to its end with this environment; resolves {code, output}. */
export function runShell(commandLine, env, { terminal = false, timeoutMs = 60_000 } = {}) {
  // setsid: a new session without a controlling terminal, as in CI or over SSH without one.
  // script: a pseudo-terminal as the session's terminal, as when a person runs the one-liner.
  const [file, args] = terminal
    ? ["script", ["-qec", commandLine, "/dev/null"]]
    : ["setsid", ["-w", "sh", "-c", commandLine]];
  const child = spawn(file, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.stdout.on("data", (c) => (output += c.toString()));
  child.stderr.on("data", (c) => (output += c.toString()));
  const done = new Promise((resolvePromise, reject) => {
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`timed out: ${commandLine}\n${output}`));
    }, timeoutMs);
    child.on("exit", (code) => {
      clearTimeout(timer);
      resolvePromise({ code, output });
    });
  });
  // Awaited, it is the result; `output()` reads what has come so far.
  done.output = () => output;
  return done;
}

/** The environment of a fresh user: its own home, the service's CA trusted by curl and the bridge. */
export function userEnv(home, service, extra = {}) {
  return {
    PATH: "/usr/bin:/bin",
    HOME: home,
    TMPDIR: home,
    CURL_CA_BUNDLE: service.ca,
    SSL_CERT_FILE: service.ca,
    ...extra,
  };
}

/** One call of the service's API over HTTPS, trusting its CA; resolves {status, headers, body}. */
export function apiCall(service, method, path, { token, body } = {}) {
  return new Promise((resolvePromise, reject) => {
    const payload = body === undefined ? undefined : JSON.stringify(body);
    const request = httpsRequest(`${service.origin}${path}`, {
      method,
      ca: readFileSync(service.ca),
      headers: {
        ...(payload ? { "content-type": "application/json" } : {}),
        ...(token ? { authorization: `Bearer ${token}` } : {}),
      },
    }, (response) => {
      let text = "";
      response.on("data", (c) => (text += c));
      response.on("end", () => {
        let parsed = null;
        try { parsed = text ? JSON.parse(text) : null; } catch { parsed = text; }
        resolvePromise({ status: response.statusCode, headers: response.headers, body: parsed });
      });
    });
    request.on("error", reject);
    request.end(payload);
  });
}

/** Signs in as the seeded demo user; resolves the bearer token. */
export async function demoToken(service) {
  const answer = await apiCall(service, "POST", "/api/auth/sign-in/email",
    { body: { email: service.demo.email, password: service.demo.password } });
  if (answer.status !== 200) throw new Error(`sign-in failed: ${answer.status}`);
  return answer.headers["set-auth-token"];
}
