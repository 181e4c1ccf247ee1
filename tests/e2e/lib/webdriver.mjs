// A small W3C WebDriver client for WebKitWebDriver, which drives the real desktop host window.
import { spawn } from "node:child_process";
import { createServer } from "node:net";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** Starts WebKitWebDriver on a free loopback port with the given environment. */
export async function startDriver({ binary = "/usr/bin/WebKitWebDriver", env = process.env } = {}) {
  const port = await freePort();
  // A process group of its own, so stopping it also ends the host window it started.
  const child = spawn(binary, [`--port=${port}`], { env, stdio: ["ignore", "pipe", "pipe"], detached: true });
  let output = "";
  child.stdout.on("data", (c) => (output += c));
  child.stderr.on("data", (c) => (output += c));
  const base = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + 20_000;
  for (;;) {
    try {
      const status = await fetch(`${base}/status`);
      if (status.ok) break;
    } catch {
      // not listening yet
    }
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited: ${output}`);
    if (Date.now() > deadline) throw new Error(`WebKitWebDriver did not start: ${output}`);
    await new Promise((r) => setTimeout(r, 100));
  }
  return {
    base,
    pid: child.pid,
    output: () => output,
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once("exit", r));
        child.kill("SIGTERM");
        await exited;
      }
      // A host window the session did not close would keep running, and its inherited output
      // pipes would keep this test process alive: end whatever is left of the group.
      const group = -child.pid;
      const alive = () => {
        try {
          process.kill(group, 0);
          return true;
        } catch {
          return false;
        }
      };
      for (const signal of ["SIGTERM", "SIGKILL"]) {
        if (!alive()) break;
        process.kill(group, signal);
        for (let i = 0; i < 30 && alive(); i++) await new Promise((r) => setTimeout(r, 100));
      }
      child.stdout.destroy();
      child.stderr.destroy();
    },
  };
}

async function call(base, method, path, body) {
  const response = await fetch(`${base}${path}`, {
    method,
    headers: body === undefined ? {} : { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await response.json();
  if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer.value ?? answer)}`);
  return answer.value;
}

/** Opens a session on a custom browser binary (no browserName: the driver refuses one then). */
export async function startSession(driver, binary, args) {
  const value = await call(driver.base, "POST", "/session", {
    capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } },
  });
  const root = `/session/${value.sessionId}`;
  const session = {
    execute: (script, args = []) => call(driver.base, "POST", `${root}/execute/sync`, { script, args }),
    executeAsync: (script, args = []) => call(driver.base, "POST", `${root}/execute/async`, { script, args }),
    url: () => call(driver.base, "GET", `${root}/url`),
    title: () => call(driver.base, "GET", `${root}/title`),
    screenshot: () => call(driver.base, "GET", `${root}/screenshot`),
    /** Sets the session's timeouts, e.g. `{ script: 120_000 }` for long page scripts. */
    setTimeouts: (timeouts) => call(driver.base, "POST", `${root}/timeouts`, timeouts),
    setWindowRect: (rect) => call(driver.base, "POST", `${root}/window/rect`, rect),
    async find(css) {
      const element = await call(driver.base, "POST", `${root}/element`, { using: "css selector", value: css });
      const id = element[ELEMENT];
      return {
        type: (text) => call(driver.base, "POST", `${root}/element/${id}/value`, { text }),
        click: () => call(driver.base, "POST", `${root}/element/${id}/click`, {}),
      };
    },
    /** Resolves once `predicate` (a function body returning a value) gives a truthy value. */
    async waitFor(predicate, timeoutMs = 20_000) {
      return session.executeAsync(
        // The page's policy forbids eval, so the check is part of the script text itself.
        `const done = arguments[arguments.length - 1];
         const check = () => { ${predicate} };
         const until = Date.now() + arguments[0];
         const poll = () => {
           let value;
           try { value = check(); } catch (e) { value = undefined; }
           if (value) done(value);
           else if (Date.now() > until) done(null);
           else setTimeout(poll, 50);
         };
         poll();`,
        [timeoutMs],
      );
    },
    end: () => call(driver.base, "DELETE", root).catch(() => undefined),
  };
  return session;
}
