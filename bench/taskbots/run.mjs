// Task bots figures against the development service (needs build/default): the bots record of a
// task with 50 turns and 12 controls against one without any (GET time and size), and 20 panels
// polling a busy task every 1.8 s against the idle service (the service's CPU time and a GET's
// time). Every figure is also a ratio within this run. Writes artifacts/bench-taskbots.json.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { sessionToken, startService } from "../../tests/e2e/lib/service.mjs";
import { cpuMs, median, round, writeReport } from "../lib/figures.mjs";

// One data folder for both phases: the second service goes on with the first one's tasks.
const data = mkdtempSync(join(tmpdir(), "kv-bench-taskbots-"));
const start = (paceMs) => startService({ web: null, data, extraArgs: ["--task-bot-ms", String(paceMs)] });

async function signIn(service) {
  const token = await sessionToken(service, service.demo);
  return async (path, body) => {
    const answer = await fetch(`${service.origin}${path}`, {
      method: body === undefined ? "GET" : "POST",
      headers: { authorization: `Bearer ${token}`, ...(body === undefined ? {} : { "content-type": "application/json" }) },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await answer.text();
    if (!answer.ok) throw new Error(`${path}: ${answer.status} ${text}`);
    return { text, json: JSON.parse(text) };
  };
}


async function timedGets(api, path, n) {
  const times = [];
  let bytes = 0;
  for (let i = 0; i < n; i++) {
    const t0 = performance.now();
    const { text } = await api(path);
    times.push(performance.now() - t0);
    bytes = text.length;
  }
  return { ms: median(times), bytes };
}

// Phase 1, turns finishing at once: 38 runs of one turn each on the "full" task.
let service = await start(1);
let api = await signIn(service);
const team = (await api("/api/teams")).json.data.find((t) => !t.is_personal);
const lead = (await api(`/api/teams/${team.id}/task-bots`)).json.data.find((b) => b.mine).id;
const newTask = async (description) => (await api(`/api/teams/${team.id}/tasks`, { description, lead_agent_id: lead })).json.data.id;
const empty = await newTask("Empty bots record");
const full = await newTask("Full bots record");
const bots = (id) => `/api/tasks/${id}/bots`;
for (let i = 0; i < 38; i++) {
  await api(bots(full), { action: "run", run_token: (await api(bots(full))).json.data.run_token });
  while ((await api(bots(full))).json.data.turns.some((t) => t.status === "working")) await new Promise((r) => setTimeout(r, 5));
}
await service.stop();

// Phase 2, turns that keep working: a run of 12 turns steered 11 times and stopped.
service = await start(600_000);
api = await signIn(service);
const token = async () => (await api(bots(full))).json.data.run_token;
let rec = (await api(bots(full), { action: "delegate", run_token: await token() })).json.data;
for (let i = 0; i < 11; i++) {
  const live = rec.turns.find((t) => t.status === "working");
  rec = (await api(bots(full), { action: "steer", turn_id: live.id, run_token: rec.run_token, message: `Steer ${i + 1}: keep the copy short.` })).json.data;
}
const last = rec.turns.find((t) => t.status === "working");
rec = (await api(bots(full), { action: "stop", turn_id: last.id, run_token: rec.run_token })).json.data;
console.error(`full record: ${rec.turns.length} turns, ${rec.controls.length} controls`);

await timedGets(api, bots(full), 20); // warm up
const small = await timedGets(api, bots(empty), 200);
const big = await timedGets(api, bots(full), 200);

// 20 panels polling a busy task every 1.8 s, against the same 10 s with nobody asking.
const busy = await newTask("Busy task");
await api(bots(busy), { action: "delegate", run_token: (await api(bots(busy))).json.data.run_token });
const windowMs = 10_000;
const idleGet = await timedGets(api, bots(busy), 50);
let c0 = cpuMs(service.pid);
await new Promise((r) => setTimeout(r, windowMs));
const idleCpu = cpuMs(service.pid) - c0;

const panelTimes = [];
c0 = cpuMs(service.pid);
const endAt = performance.now() + windowMs;
await Promise.all(
  Array.from({ length: 20 }, async (_, i) => {
    await new Promise((r) => setTimeout(r, (1800 * i) / 20)); // panels opened at different moments
    while (performance.now() < endAt) {
      const t0 = performance.now();
      await api(bots(busy));
      panelTimes.push(performance.now() - t0);
      await new Promise((r) => setTimeout(r, 1800));
    }
  }),
);
const pollCpu = cpuMs(service.pid) - c0;
await service.stop();
rmSync(data, { recursive: true, force: true });

const figures = {
  record: {
    empty: { get_ms: round(small.ms), bytes: small.bytes },
    turns50_controls12: { get_ms: round(big.ms), bytes: big.bytes },
    ratio_get: round(big.ms / small.ms),
    ratio_bytes: round(big.bytes / small.bytes),
  },
  polling: {
    window_ms: windowMs,
    idle: { cpu_ms: idleCpu, get_ms: round(idleGet.ms) },
    panels20_at_1800ms: { cpu_ms: pollCpu, requests: panelTimes.length, get_ms_p50: round(median(panelTimes)) },
    ratio_get: round(median(panelTimes) / idleGet.ms),
    cpu_share_of_one_core: round(pollCpu / windowMs, 4),
  },
};
writeReport("taskbots", figures);
