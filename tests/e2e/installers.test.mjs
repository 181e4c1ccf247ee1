// The bridge installers: the name rule both share, and install.sh run as `curl … | sh` against
// the development service with a stand-in bridge that records how setup was started.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync, statSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, describe, it } from "node:test";
import { installersDir, platformFileName, runShell, userEnv, writeBridgeFolder } from "./lib/installers.mjs";
import { repoRoot } from "./lib/paths.mjs";
import { startService } from "./lib/service.mjs";

const table = JSON.parse(readFileSync(resolve(repoRoot, "tests/e2e/fixtures/bridge-names.json"), "utf8")).cases;
const installSh = readFileSync(join(installersDir, "install.sh"), "utf8");
const installPs1 = readFileSync(join(installersDir, "install.ps1"), "utf8");

// Records setup's arguments and whether its standard input is a terminal, then succeeds.
const standIn = (tag) => `#!/bin/sh
{ echo ${tag}; printf '%s\\n' "$@"; if [ -t 0 ]; then echo terminal; else echo no-terminal; fi; } > "$HOME/setup-call"
`;

let scratch;
let service;
const bridgeDir = () => join(scratch, "bridge");
const wanted = platformFileName();

before(async () => {
  scratch = await mkdtemp(join(tmpdir(), "kv-e2e-installers-"));
  writeBridgeFolder(bridgeDir(), { files: { [wanted]: standIn("first") } });
  service = await startService({ https: true, extraArgs: ["--bridge", bridgeDir()] });
});

after(async () => {
  await service?.stop();
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

async function freshHome() {
  return mkdtemp(join(scratch, "home-"));
}

const oneLiner = (args = "") => `curl -fsSL ${service.origin}/bridge/install.sh | sh -s --${args}`;

describe("bridge installers", () => {
  it("both installers accept exactly the names of the shared table", () => {
    // install.sh: its own reader, on a files.json holding every name of the table.
    const body = installSh.slice(0, installSh.trimEnd().lastIndexOf("\n"));
    const accepted = execFileSync("sh", ["-c", `${body}\nkv_accepted_names`], {
      input: JSON.stringify(table.map(([name]) => name)),
      encoding: "utf8",
    });
    assert.deepEqual(accepted.split("\n").filter(Boolean), table.filter(([, ok]) => ok).map(([name]) => name));

    // install.ps1 (PowerShell is not on this machine): its pattern, matched case-sensitively with
    // "\z" (end of text) as the rule, gives the same answers; .NET and JavaScript read it alike.
    const pattern = /^\s*\$NamePattern = '([^']+)'$/m.exec(installPs1)?.[1];
    assert.ok(pattern, "install.ps1 names its pattern");
    assert.match(installPs1, /-cmatch \$NamePattern/);
    assert.ok(pattern.endsWith("\\z"));
    const rule = new RegExp(`${pattern.slice(0, -2)}$`);
    for (const [name, ok] of table) assert.equal(rule.test(name), ok, JSON.stringify(name));
  });

  it("install.sh passes shellcheck as POSIX sh and keeps its body in the function the last line calls", () => {
    execFileSync("shellcheck", ["-s", "sh", join(installersDir, "install.sh")], { stdio: "pipe" });
    assert.equal(installSh.trimEnd().split("\n").at(-1), 'kv_install "$@"');
  });

  it("installs through a pipe without a terminal, checks the binary and runs setup unattended", async () => {
    const home = await freshHome();
    const { code, output } = await runShell(oneLiner(" --access full"), userEnv(home, service));
    assert.equal(code, 0, output);
    assert.match(output, new RegExp(`Downloading the Kestrelvane bridge to ${home}/\\.kestrelvane/bridge`));
    const binary = join(home, ".kestrelvane/bridge/kestrelvane-agent-bridge");
    assert.equal(statSync(binary).mode & 0o777, 0o755);
    assert.equal(statSync(join(home, ".kestrelvane")).mode & 0o777, 0o700);
    assert.deepEqual(readdirSync(join(home, ".kestrelvane/bridge")), ["kestrelvane-agent-bridge"]);
    assert.equal(readFileSync(join(home, "setup-call"), "utf8"),
      `first\nsetup\n--api\n${service.origin}\n--yes\n--access\nfull\nno-terminal\n`);
  });

  it("takes setup's answers from the terminal when there is one", async () => {
    const home = await freshHome();
    const { code, output } = await runShell(oneLiner(), userEnv(home, service), { terminal: true });
    assert.equal(code, 0, output);
    assert.equal(readFileSync(join(home, "setup-call"), "utf8"), `first\nsetup\n--api\n${service.origin}\nterminal\n`);
  });

  it("a binary failing its checksum, or no binary for this computer, changes nothing and stops", async () => {
    const home = await freshHome();
    const env = userEnv(home, service);
    assert.equal((await runShell(oneLiner(), env)).code, 0);
    const binary = join(home, ".kestrelvane/bridge/kestrelvane-agent-bridge");
    const installed = readFileSync(binary);
    const cases = [
      { files: { [wanted]: standIn("tampered") }, sums: { [wanted]: standIn("second") },
        message: /does not match SHA256SUMS, so nothing was changed/ },
      { files: { [`${wanted}-other`]: standIn("other") }, message: /offers no bridge for this computer/ },
      { files: { [wanted]: standIn("second") }, listed: [wanted.toUpperCase(), `../${wanted}`],
        message: /offers no bridge for this computer/ },
      { files: { [wanted]: standIn("second") }, sums: {}, message: /SHA256SUMS on the service has no line/ },
    ];
    try {
      for (const c of cases) {
        writeBridgeFolder(bridgeDir(), c);
        execFileSync("rm", ["-f", join(home, "setup-call")]);
        const { code, output } = await runShell(oneLiner(), env);
        assert.equal(code, 1, output);
        assert.match(output, c.message);
        assert.deepEqual(readFileSync(binary), installed);
        assert.deepEqual(readdirSync(join(home, ".kestrelvane/bridge")), ["kestrelvane-agent-bridge"]);
        assert.equal(existsSync(join(home, "setup-call")), false, "setup must not run");
      }
    } finally {
      writeBridgeFolder(bridgeDir(), { files: { [wanted]: standIn("first") } });
    }
  });

  it("a script cut short anywhere runs nothing", async () => {
    const served = execFileSync("curl", ["-fsSL", `${service.origin}/bridge/install.sh`],
      { env: { PATH: "/usr/bin:/bin", CURL_CA_BUNDLE: service.ca } }).toString();
    const lastLine = served.trimEnd().lastIndexOf("\n") + 1;
    const cuts = [0.1, 0.3, 0.5, 0.7, 0.9].map((f) => Math.floor(served.length * f));
    cuts.push(lastLine, lastLine + 4, served.trimEnd().length - 1);
    for (const cut of cuts) {
      const home = await freshHome();
      execFileSync("sh", ["-c", `cat > "${home}/part.sh"`], { input: served.slice(0, cut) });
      await runShell(`sh < "${home}/part.sh"`, userEnv(home, service));
      assert.deepEqual(readdirSync(home), ["part.sh"], `cut at ${cut} of ${served.length}`);
    }
  });
});
