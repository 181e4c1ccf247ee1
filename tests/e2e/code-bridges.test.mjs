// Coding workspaces end to end: the Code view in the browser, the real service, real bridges on
// "this computer" and a loopback GitHub stand-in serving a bare repository. The claude stand-in
// edits two files; one change is accepted and one rejected, the commit is applied and a draft pull
// request opened. A second bridge with its own workspace root becomes primary and the workspace
// moves there with uncommitted work; a third route to that same root is refused as the same
// machine, and nothing is deleted.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { mkdir, mkdtemp, rm } from "node:fs/promises";
import { hostname, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, describe, it } from "node:test";
import { approvePairing, bridgeBinary, bridgeBuild, bridgeEnv, eventually, Programs } from "./lib/bridge.mjs";
import { launchChromium } from "./lib/browser.mjs";
import { signedInPage } from "./lib/pages.mjs";
import { startService } from "./lib/service.mjs";
import { people } from "./lib/work.mjs";

const standinBinary = resolve(bridgeBuild, "tests/bridge_github_standin");
const missing = !existsSync(bridgeBinary) ? "bridge not built" : !existsSync(standinBinary) ? "GitHub stand-in not built" : "";
const TOKEN = "ghs_e2e_lent_token";

const programs = new Programs();
let base;
let service;
let standin;
let origin;
let caBundle;
let standinCa;
let browser;
let page;
let alex;

const git = (args, cwd) => execFileSync("/usr/bin/git", args, { cwd, encoding: "utf8", env: { PATH: "/usr/bin:/bin", HOME: base } }).trim();
const bare = () => join(base, "repos/acme/greeter.git");

/** A bridge with its own home and workspace root, paired for Alex and running. */
async function startBridge(name, root) {
  const home = join(base, name);
  await mkdir(home, { recursive: true });
  const env = bridgeEnv(home, service, {
    BRIDGE_CWD: home,
    SSL_CERT_FILE: caBundle,
    GIT_SSL_CAINFO: standinCa,
    BRIDGE_COMPUTER: "shell",
    BRIDGE_AUTONOMY: "full",
    BRIDGE_MAX_ACCESS: "full",
    BRIDGE_WORKSPACES: "1",
    BRIDGE_WORKSPACE_ROOT: root,
    BRIDGE_GITHUB_ORIGIN: origin,
    BRIDGE_GITHUB_API_URL: `${origin}/api`,
  });
  const login = programs.start(bridgeBinary, ["login"], env);
  await approvePairing(page, login);
  const daemon = programs.start(bridgeBinary, ["run"], env);
  const id = await eventually(async () => {
    const tokens = (await alex("/api/agent-bridge/tokens")).body.data;
    const mine = tokens.filter((t) => t.last_used_at && !known.has(t.id));
    return mine[0]?.id;
  }, { timeout: 20_000, what: `${name} heartbeat:\n${daemon.output()}` });
  known.add(id);
  return { id, daemon };
}
const known = new Set();

/** The workspace as the service reports it. */
const workspace = async () => (await alex("/api/workspaces")).body.data.workspaces[0];

async function openCode() {
  await page.getByRole("navigation", { name: "Main" }).first().getByRole("button", { name: /^(Personal|Team)$/ }).click();
  await page.getByRole("button", { name: "Code", exact: true }).click();
}

describe("Code view with real bridges", { skip: missing || false }, () => {
  before(async () => {
    base = await mkdtemp(join(tmpdir(), "kv-e2e-code-"));
    // The bare repository on GitHub's stand-in: one commit on main.
    const seed = join(base, "seed");
    await mkdir(seed);
    git(["init", "-q", "-b", "main"], seed);
    writeFileSync(join(seed, "README.md"), "# Greeter\n");
    writeFileSync(join(seed, "greet.ts"), "export const greet = (name: string) => `Hello ${name}`;\n");
    git(["add", "."], seed);
    git(["-c", "user.name=Seed", "-c", "user.email=seed@example.test", "commit", "-q", "-m", "First"], seed);
    await mkdir(join(base, "repos/acme"), { recursive: true });
    git(["clone", "-q", "--bare", seed, bare()], base);

    standinCa = join(base, "standin-ca.pem");
    standin = programs.start(standinBinary, ["--repos", join(base, "repos"), "--token", TOKEN, "--ca", standinCa], { PATH: "/usr/bin:/bin" });
    origin = await eventually(() => /^listening (\S+)$/m.exec(standin.output())?.[1], { what: "stand-in" });

    process.env.KESTRELVANE_DEV_GITHUB_TOKEN = TOKEN; // the token the service lends for GitHub steps
    service = await startService({ https: true });
    delete process.env.KESTRELVANE_DEV_GITHUB_TOKEN;
    caBundle = join(base, "ca-bundle.pem");
    writeFileSync(caBundle, readFileSync(service.ca, "utf8") + readFileSync(standinCa, "utf8"));

    browser = await launchChromium();
    ({ page } = await signedInPage(browser, service, { account: { ...people.alex, password: service.demo.password } }));
    // Alex's calls from here go through the signed-in page, which trusts the service.
    alex = (path, { method = "GET", body } = {}) =>
      page.evaluate(
        async ([path, method, body]) => {
          const answer = await fetch(path, {
            method,
            headers: body === undefined ? {} : { "content-type": "application/json" },
            body: body === undefined ? undefined : JSON.stringify(body),
          });
          const text = await answer.text();
          return { status: answer.status, body: text ? JSON.parse(text) : null };
        },
        [path, method, body],
      );
    // Alex's bot works with the claude command line.
    const inbox = (await alex("/api/inbox")).body.data;
    const bot = inbox.agents.find((a) => a.is_orchestrator && a.team_id === inbox.personal.id);
    assert.equal((await alex(`/api/agents/${bot.id}`, { method: "PATCH", body: { model: "claude-sonnet-4" } })).status, 200);
  });
  after(async () => {
    await browser?.close();
    await programs.stopAll();
    await service?.stop();
    if (base) await rm(base, { recursive: true, force: true });
  });

  it("checks out, edits, reviews, commits, opens a pull request and moves with uncommitted work", async () => {
    const rootA = join(base, "root-a");
    const rootB = join(base, "root-b");
    const laptop = await startBridge("laptop", rootA);

    await openCode();
    await page.getByRole("heading", { name: "No coding workspaces yet" }).waitFor();
    await page.getByLabel("Repository").fill("acme/greeter");
    await page.getByLabel("Branch optional").fill("bot/greeting");
    await page.getByRole("button", { name: "Create workspace" }).click();
    const ws = await eventually(async () => (await workspace())?.status === "idle" && (await workspace()), {
      timeout: 30_000,
      what: `checkout:\n${laptop.daemon.output()}`,
    });
    const folderA = join(rootA, ws.id);
    assert.ok(existsSync(join(folderA, "README.md")));

    // A file, read from the checkout.
    await page.getByText(`Your computer · ${hostname()} · bot/greeting`).waitFor({ timeout: 20_000 });
    await page.getByRole("tree", { name: "Files" }).getByRole("button", { name: "greet.ts" }).click({ timeout: 20_000 });
    await page.getByRole("article", { name: "greet.ts" }).getByText("Hello ${name}").waitFor({ timeout: 20_000 });

    // The bot edits two files; the log shows live.
    await page.getByLabel("What should the bot build?").fill("Please edit-two-files in this repository");
    await page.getByRole("button", { name: "Run", exact: true }).click();
    await page.getByRole("region", { name: "Run log" }).getByText("Coding agent finished with 2 changed files").waitFor({ timeout: 30_000 });
    await page.getByRole("button", { name: "2 left to review" }).waitFor({ timeout: 20_000 });

    const changes = page.getByRole("region", { name: /Changes/ });
    await changes.getByRole("button", { name: /README\.md/ }).click();
    await page.getByRole("article", { name: "README.md" }).getByRole("button", { name: "Accept" }).click();
    await changes.getByRole("button", { name: /notes\.md/ }).click();
    await page.getByRole("article", { name: "notes.md" }).getByRole("button", { name: "Reject" }).click();
    await page.getByRole("button", { name: "Apply 1 change" }).click();
    await page.getByText("Accepted changes are committed.").waitFor({ timeout: 30_000 });
    assert.ok(!existsSync(join(folderA, "notes.md")), "the rejected file is reverted");

    await page.getByRole("button", { name: "Open draft pull request" }).click();
    await page.getByRole("link", { name: /^Pull request #\d+$/ }).waitFor({ timeout: 60_000 });
    // The bare repository has the commit, without the rejected file.
    const files = git(["ls-tree", "--name-only", "bot/greeting"], bare()).split("\n");
    assert.deepEqual(files.sort(), ["README.md", "greet.ts"]);
    assert.match(git(["show", "bot/greeting:README.md"], bare()), /Edited by the bot\./);
    assert.equal(git(["log", "-1", "--format=%an", "bot/greeting"], bare()), "Kestrelvane bot");

    // Uncommitted work, then a second computer with its own root becomes primary.
    writeFileSync(join(folderA, "wip.txt"), "work in progress\n");
    const desktop = await startBridge("desktop", rootB);
    assert.equal((await alex("/api/compute/primary", { method: "PUT", body: { bridge_token_id: desktop.id } })).status, 200);
    await page.reload();
    await openCode();
    await page.getByRole("button", { name: "Move it there" }).click({ timeout: 30_000 });
    const moved = await eventually(async () => {
      const w = await workspace();
      return w.status === "idle" && w.bridge_token_id === desktop.id && w;
    }, { timeout: 60_000, what: `move:\n${laptop.daemon.output()}\n${desktop.daemon.output()}` });
    const folderB = join(rootB, moved.id);
    assert.equal(readFileSync(join(folderB, "wip.txt"), "utf8"), "work in progress\n");
    await eventually(() => !existsSync(folderA), { timeout: 30_000, what: "the old folder removed" });
    assert.equal(git(["branch", "--list", "kestrelvane-wip/*"], bare()), "", "the saved-work branch is gone");

    // A second route to the same root: refused as the same machine, nothing deleted.
    const twin = await startBridge("desktop-twin", rootB);
    assert.equal((await alex("/api/compute/primary", { method: "PUT", body: { bridge_token_id: twin.id } })).status, 200);
    assert.equal((await alex(`/api/workspaces/${moved.id}/move`, { method: "POST", body: { target: "device", bridge_token_id: twin.id } })).status, 200);
    const stayed = await eventually(async () => {
      const w = await workspace();
      return w.status === "idle" && w.last_error && w;
    }, { timeout: 60_000, what: "the refused move" });
    assert.equal(stayed.bridge_token_id, desktop.id);
    assert.equal(stayed.last_error, "This is the machine the workspace is already on. Choose a different one.");
    assert.equal(readFileSync(join(folderB, "wip.txt"), "utf8"), "work in progress\n");
  });
});
