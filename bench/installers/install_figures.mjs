// Install to first heartbeat, against downloading the same files with curl, in the same run:
// the development service over HTTPS serving the build's bridge files, a fresh home per round,
// the code approved as soon as it shows, the systemctl stand-in starting the bridge.
//   node bench/installers/install_figures.mjs [rounds]   (build first; run from anywhere)
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { apiCall, demoToken, eventually, runShell, userEnv } from "../../tests/e2e/lib/installers.mjs";
import { repoRoot } from "../../tests/e2e/lib/paths.mjs";
import { startService } from "../../tests/e2e/lib/service.mjs";

const rounds = Number(process.argv[2] ?? 3);
const bridgeFiles = resolve(repoRoot, "build/default/bridge");
const fixtures = resolve(repoRoot, "tests/e2e/fixtures/bin");
const name = JSON.parse(readFileSync(join(bridgeFiles, "files.json"), "utf8"))[0];
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const service = await startService({ https: true, extraArgs: ["--bridge", bridgeFiles] });
const token = await demoToken(service);
const download = [];
const install = [];
try {
  for (let round = 0; round < rounds; round++) {
    const home = await mkdtemp(join(tmpdir(), "kv-bench-install-"));
    try {
      let start = performance.now();
      execFileSync("curl", ["-fsS", "-o", join(home, "files.json"), `${service.origin}/bridge/files.json`,
        "-o", join(home, "SHA256SUMS"), `${service.origin}/bridge/SHA256SUMS`,
        "-o", join(home, name), `${service.origin}/bridge/${name}`], { env: { PATH: "/usr/bin:/bin", CURL_CA_BUNDLE: service.ca } });
      download.push(performance.now() - start);

      start = performance.now();
      const env = userEnv(home, service, { PATH: `${fixtures}:/usr/bin:/bin`, BROWSER: "true" });
      const run = runShell(`curl -fsSL ${service.origin}/bridge/install.sh | sh -s -- --access full`, env, { timeoutMs: 90_000 });
      const code = await eventually(() => /Enter code: ([A-Z0-9-]+)/.exec(run.output())?.[1], { interval: 5 });
      await apiCall(service, "POST", "/api/agent-bridge/pair/approve", { token, body: { user_code: code, decision: "approve" } });
      await run;
      await eventually(async () => (await apiCall(service, "GET", "/api/harness", { token })).body?.data?.computer?.shell === true,
        { timeout: 30_000, interval: 20 });
      install.push(performance.now() - start);
      const pid = join(home, "bridge.pid");
      if (existsSync(pid)) process.kill(Number(readFileSync(pid, "utf8")), "SIGTERM");
      // Unpair, so the next round's bridge is the only computer.
      for (const t of (await apiCall(service, "GET", "/api/agent-bridge/tokens", { token })).body.data)
        await apiCall(service, "DELETE", `/api/agent-bridge/tokens/${t.id}`, { token });
    } finally {
      await rm(home, { recursive: true, force: true });
    }
  }
} finally {
  await service.stop();
}
const d = median(download);
const i = median(install);
console.log(`download of files.json, SHA256SUMS and ${name} with curl: median ${d.toFixed(1)} ms`);
console.log(`install to first heartbeat: median ${i.toFixed(1)} ms`);
console.log(`ratio install / download: ${(i / d).toFixed(1)} (${rounds} rounds)`);
