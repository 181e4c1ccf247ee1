// The desktop host's whole-process figures against bare WebKitGTK windows, in paired rounds: every
// round runs each case once (in an order that rotates from round to round), and a ratio is the
// median of the per-round ratios, so a slow minute on a shared machine weighs on both sides.
//
// Signed in: the host's test build (the release start-up pointed at a local development service)
// and the bare window are driven by WebKitWebDriver through the demo sign-in until the inbox
// lists its first conversation; memory is read after a settle time.
// Sign-in form: the release host as built, started by paint_watch, which times the first paint
// on screen (there is no service: the form is the whole screen).
//
// Started by run.sh, which builds the helpers and finds the executables:
//   node run.mjs --host=… --test-host=… --tools=<helpers> --rounds=7 --settle-ms=3000 [--cpus=11-14]
import { execFile } from "node:child_process";
import { chmodSync, mkdtempSync, readdirSync, readlinkSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { parseArgs } from "node:util";
import { webDist } from "../../tests/e2e/lib/paths.mjs";
import { freshHome } from "../../tests/e2e/lib/desktop.mjs";
import { startService } from "../../tests/e2e/lib/service.mjs";
import { startDriver, startSession } from "../../tests/e2e/lib/webdriver.mjs";

const { values: opt } = parseArgs({
  options: {
    host: { type: "string" },
    "test-host": { type: "string" },
    tools: { type: "string" },
    rounds: { type: "string", default: "7" },
    "settle-ms": { type: "string", default: "3000" },
    cpus: { type: "string", default: "" },
  },
});
if (!/^[0-9,-]*$/.test(opt.cpus)) throw new Error(`--cpus takes a core list such as 11-14, not ${opt.cpus}`);
const rounds = Number(opt.rounds);
const settleMs = Number(opt["settle-ms"]);
const tools = resolve(opt.tools);
const bare = join(tools, "bare_window");
const staticPage = resolve(import.meta.dirname, "static");
const pin = opt.cpus ? ["taskset", "-c", opt.cpus] : [];
const off = { WEBKIT_DISABLE_COMPOSITING_MODE: "1" };
const on = { WEBKIT_FORCE_COMPOSITING_MODE: "1" };

const work = mkdtempSync(join(tmpdir(), "kv-deskbench-"));
// The driver starts the window program; pinning the driver pins the program and its web processes.
const pinnedDriver = join(work, "webdriver");
writeFileSync(pinnedDriver, `#!/bin/sh\nexec ${pin.join(" ")} /usr/bin/WebKitWebDriver "$@"\n`);
chmodSync(pinnedDriver, 0o755);

const run = (file, args, options = {}) =>
  new Promise((done, fail) =>
    execFile(file, args, { timeout: 60_000, ...options }, (error, stdout, stderr) =>
      error ? fail(new Error(`${file}: ${error.message}\n${stderr}`)) : done(stdout)),
  );
const fields = (text) => Object.fromEntries([...text.matchAll(/(\w+)=(-?\d+)/g)].map((m) => [m[1], Number(m[2])]));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The one running process whose executable is `binary`. */
function processOf(binary) {
  const target = realpathSync(binary);
  const found = readdirSync("/proc").filter((pid) => {
    if (!/^\d+$/.test(pid)) return false;
    try {
      return readlinkSync(`/proc/${pid}/exe`) === target;
    } catch {
      return false;
    }
  });
  if (found.length !== 1) throw new Error(`expected one running ${target}, found ${found.length}`);
  return found[0];
}

/** The sign-in form case: paint_watch starts the program and times its first paint. */
async function paintCase(program, args, env) {
  const { home, env: environment } = freshHome(join(work, "home-"), env);
  try {
    const out = await run(join(tools, "paint_watch"), [String(settleMs), ...pin, program, ...args], { env: environment });
    const f = fields(out);
    return { paint: f.first_paint_ms, pss: f.pss_kib, unique: f.unique_kib, processes: f.processes };
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

/** Types the demo sign-in and times, inside the page, the submit click to the first inbox row. */
async function signIn(session, demo) {
  await waitOrFail(session, "return document.body.innerText.includes('Sign in to Messages')", "sign-in form");
  await (await session.find('input[name="email"]')).type(demo.email);
  await (await session.find('input[name="password"]')).type(demo.password);
  const ms = await session.executeAsync(`const done = arguments[arguments.length - 1];
    const start = performance.now();
    document.querySelector('button[type="submit"]').click();
    const until = start + 30000;
    const frame = () => {
      if (document.querySelector(".inbox-row-main")) done(performance.now() - start);
      else if (performance.now() > until) done(null);
      else requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);`);
  if (ms === null) throw new Error("the inbox did not show after sign-in");
  return ms;
}

/** Waits for `predicate`; a wait cut by a page load (the bare window loads again once it has
 * checked the service's certificate) starts over. */
async function waitOrFail(session, predicate, what) {
  const until = Date.now() + 30_000;
  for (;;) {
    try {
      const value = await session.waitFor(predicate, Math.max(until - Date.now(), 0));
      if (!value) throw new Error(`not shown: ${what}`);
      return value;
    } catch (error) {
      if (!/unload|no such frame/.test(error.message) || Date.now() > until) throw error;
    }
  }
}

/**
 * The signed-in case: the driver starts `binary`; the time to the first contentful paint counts
 * from the session request (the driver is already up), the inbox time from the submit click.
 */
async function driverCase(binary, args, env, demo, shown) {
  const { home, env: environment } = freshHome(join(work, "home-"), env);
  const driver = await startDriver({ binary: pinnedDriver, env: environment });
  let session;
  try {
    const start = Date.now();
    session = await startSession(driver, binary, args);
    await waitOrFail(session, shown, "first screen");
    // With compositing on, the entry can follow the content by a frame or more.
    const painted = await waitOrFail(session, `const p = performance.getEntriesByName("first-contentful-paint")[0];
      return p ? performance.timeOrigin + p.startTime : null;`, "first contentful paint");
    const result = { paint: Math.round(painted - start) };
    if (demo) result.inbox = Math.round(await signIn(session, demo));
    await sleep(settleMs);
    const f = fields(await run(join(tools, "memory_of"), [processOf(binary)]));
    return { ...result, pss: f.pss_kib, unique: f.unique_kib, processes: f.processes };
  } finally {
    await session?.end();
    await driver.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

const service = await startService({ https: true });
const hostArgs = ["--kv-test-automation", `--kv-test-origin=${service.origin}`, `--kv-test-ca=${service.ca}`];
const formShown = "return document.body.innerText.includes('Sign in to Messages')";
const cases = [
  ["inbox host", () => driverCase(opt["test-host"], hostArgs, {}, service.demo, formShown)],
  ["inbox host, compositing off", () => driverCase(opt["test-host"], hostArgs, off, service.demo, formShown)],
  ["inbox host, compositing on", () => driverCase(opt["test-host"], hostArgs, on, service.demo, formShown)],
  ["inbox bare, same client", () => driverCase(bare, ["--automation", "--ca", service.ca, `${service.origin}/`], off, service.demo, formShown)],
  ["bare, static page", () => driverCase(bare, ["--automation", staticPage], off, null, "return document.getElementById('static-shown')")],
  ["form host", () => paintCase(opt.host, [], {})],
  ["form host, compositing off", () => paintCase(opt.host, [], off)],
  ["form host, compositing on", () => paintCase(opt.host, [], on)],
  ["form bare, same client", () => paintCase(bare, [webDist], off)],
];

const results = Object.fromEntries(cases.map(([name]) => [name, []]));
try {
  for (let round = 0; round < rounds; round++) {
    for (let i = 0; i < cases.length; i++) {
      const [name, measure] = cases[(round + i) % cases.length];
      const figures = await measure();
      results[name][round] = figures;
      console.error(`round ${round + 1}/${rounds} ${name}: ${JSON.stringify(figures)}`);
    }
  }
} finally {
  await service.stop();
  rmSync(work, { recursive: true, force: true });
}

const median = (values) => {
  const sorted = values.filter((v) => Number.isFinite(v) && v >= 0).sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor((sorted.length - 1) / 2)] : NaN;
};
const figure = (name, key) => median(results[name].map((r) => r[key]));
const ratio = (a, b, key) => median(results[a].map((r, i) => r[key] / results[b][i][key])).toFixed(2);
const mib = (kib) => (kib / 1024).toFixed(1);
// How far one figure moved over the rounds of one case: largest over smallest.
const spread = (name, key) => {
  const values = results[name].map((r) => r[key]).filter((v) => v > 0);
  return `${(Math.max(...values) / Math.min(...values)).toFixed(2)}×`;
};

const table = (title, names, timeKeys) => {
  console.log(title);
  console.log(`  ${"".padEnd(30)}${timeKeys.map(([, label]) => label.padStart(16)).join("")}${"PSS MiB".padStart(10)}${"unique MiB".padStart(12)}${"procs".padStart(7)}${"PSS max/min".padStart(13)}${"unique max/min".padStart(16)}`);
  for (const name of names) {
    const times = timeKeys.map(([key]) => {
      const value = figure(name, key);
      return (Number.isNaN(value) ? "-" : `${value} ms`).padStart(16);
    });
    console.log(`  ${name.padEnd(30)}${times.join("")}${mib(figure(name, "pss")).padStart(10)}${mib(figure(name, "unique")).padStart(12)}${String(figure(name, "processes")).padStart(7)}${spread(name, "pss").padStart(13)}${spread(name, "unique").padStart(16)}`);
  }
};

console.log(`rounds: ${rounds}; medians, and ratios as medians of the per-round ratios; memory ${settleMs} ms after the screen shows${opt.cpus ? `; windows pinned to CPUs ${opt.cpus}` : ""}`);
table("Signed in, inbox shown (driven by WebKitWebDriver):",
  ["inbox host", "inbox host, compositing off", "inbox host, compositing on", "inbox bare, same client", "bare, static page"],
  [["paint", "first paint"], ["inbox", "submit→inbox"]]);
table("Sign-in form (release host, started directly):",
  ["form host", "form host, compositing off", "form host, compositing on", "form bare, same client"],
  [["paint", "first paint"]]);
const line = (label, a, b, keys) =>
  console.log(`  ${label.padEnd(48)}${keys.map(([key, name]) => `${name} ${ratio(a, b, key)}×`).join("  ")}`);
const memory = [["pss", "PSS"], ["unique", "unique"]];
console.log("Ratios:");
line("host inbox / bare window same client", "inbox host", "inbox bare, same client", [...memory, ["paint", "first paint"], ["inbox", "submit→inbox"]]);
line("host inbox / bare window static page", "inbox host", "bare, static page", [...memory, ["paint", "first paint"]]);
line("host inbox as shipped / compositing forced off", "inbox host", "inbox host, compositing off", [...memory, ["paint", "first paint"], ["inbox", "submit→inbox"]]);
line("host inbox compositing forced on / as shipped", "inbox host, compositing on", "inbox host", [...memory, ["paint", "first paint"], ["inbox", "submit→inbox"]]);
line("host form / bare window same client", "form host", "form bare, same client", [...memory, ["paint", "first paint"]]);
line("host form as shipped / compositing forced off", "form host", "form host, compositing off", [...memory, ["paint", "first paint"]]);
line("host form compositing forced on / as shipped", "form host, compositing on", "form host", [...memory, ["paint", "first paint"]]);
