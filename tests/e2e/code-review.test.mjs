// The Code view against the real service, with the test standing in for the owner's paired
// computers: it claims each workspace job the view's actions queue and answers it as the bridge
// would. Create a workspace, open a file, a prompt run with its live log, accept one change and
// reject the other, apply, open a draft pull request, then move to the primary computer.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { startService } from "./lib/service.mjs";
import { apiAs, lowContrast, people, personBrowser, screenshotsBothWays } from "./lib/work.mjs";

let service;
let browser;
let page;
let alex;

/** Pairs a computer for Alex the way the bridge does and gives its token and id. */
async function pairComputer(hostname) {
  const post = (path, body, token) =>
    fetch(`${service.origin}${path}`, {
      method: "POST",
      headers: { "content-type": "application/json", ...(token ? { authorization: `Bearer ${token}` } : {}) },
      body: JSON.stringify(body),
    }).then(async (r) => ({ status: r.status, body: await r.json() }));
  const started = (await post("/api/agent-bridge/pair/start", { hostname, cwd: "/home/alex" })).body.data;
  assert.equal((await alex("/api/agent-bridge/pair/approve", { method: "POST", body: { user_code: started.user_code, decision: "approve" } })).status, 200);
  const token = (await post("/api/agent-bridge/pair/poll", { device_code: started.device_code })).body.data.token;
  const computer = {
    token,
    hostname,
    post: (path, body) => post(path, body, token),
    heartbeat: () => post("/api/agent-bridge/heartbeat", { bridge_version: "2.0.0+computer-shell", hostname }, token),
  };
  const beat = await computer.heartbeat();
  assert.equal(beat.status, 200, JSON.stringify(beat.body));
  computer.id = (await alex("/api/agent-bridge/tokens")).body.data.find((t) => t.label === hostname).id;
  return computer;
}

/** Waits for the next workspace job of `computer`, checks its operation and answers it. */
async function answer(computer, op, result, lines = []) {
  const end = Date.now() + 15_000;
  let job = null;
  while (!job && Date.now() < end) {
    job = (await computer.post("/api/agent-bridge/jobs/poll", { workspace: true, only_workspace: true })).body.data.job;
    // The view lists the files again whenever its queries refresh; those reads are answered as
    // the computer would, between the steps under test.
    if (job && job.input.op.op === "list" && op !== "list") {
      await computer.post(`/api/agent-bridge/jobs/${job.id}/result`, treeResult);
      job = null;
    }
    if (!job) await new Promise((r) => setTimeout(r, 100));
  }
  assert.ok(job, `no ${op} job for ${computer.hostname}`);
  assert.equal(job.input.op.op, op, JSON.stringify(job));
  if (lines.length) await computer.post(`/api/agent-bridge/jobs/${job.id}/log`, { lines });
  assert.equal((await computer.post(`/api/agent-bridge/jobs/${job.id}/result`, result)).status, 200);
  return job;
}

/** Opens Code from the team section, as a person does. */
async function openCode() {
  await page.getByRole("navigation", { name: "Main" }).first().getByRole("button", { name: /^(Personal|Team)$/ }).click();
  await page.getByRole("button", { name: "Code", exact: true }).click();
}

const treeResult = {
  ok: true,
  output: "3 entries.",
  data: { entries: [{ path: "src", type: "dir" }, { path: "src/greet.ts", type: "file", size: 60 }, { path: "README.md", type: "file", size: 9 }], truncated: false },
};

const diffA = "@@ -1,2 +1,2 @@\n export const greet = (name: string) =>\n-  `Hello ${name}`;\n+  `Hello, ${name}!`;\n";
const diffB = "@@ -0,0 +1,2 @@\n+# Notes\n+Scratch work.\n";

describe("Code view with a stand-in computer", () => {
  before(async () => {
    service = await startService();
    alex = await apiAs(service, people.alex);
    ({ browser, page } = await personBrowser(service, people.alex));
  });
  after(async () => {
    await browser?.close();
    await service?.stop();
  });

  it("creates, runs, reviews, applies, opens a pull request and moves a workspace", async () => {
    const laptop = await pairComputer("alex-laptop");
    await openCode();
    await page.getByRole("heading", { name: "No coding workspaces yet" }).waitFor();

    await page.getByLabel("Repository").fill("  acme/greeter  ");
    await page.getByLabel("Branch optional").fill("bot/greeting");
    await page.getByRole("button", { name: "Create workspace" }).click();
    await page.getByText("Checking out…").waitFor();
    const checkout = await answer(laptop, "checkout", {
      ok: true,
      output: "Checked out acme/greeter on bot/greeting.",
      data: { branch: "bot/greeting", base: "main", head: "a".repeat(40) },
    });
    assert.equal(checkout.input.op.repo, "acme/greeter");
    assert.equal(checkout.input.op.branch, "bot/greeting");
    await page.getByText("Your computer · alex-laptop · bot/greeting").waitFor({ timeout: 20_000 });

    // The tree and a file come from the computer.
    await answer(laptop, "list", treeResult);
    await page.getByRole("tree", { name: "Files" }).getByRole("button", { name: "greet.ts" }).click();
    const read = await answer(laptop, "read", {
      ok: true,
      output: "src/greet.ts: lines 1-2 of 2.",
      data: { path: "src/greet.ts", content: "export const greet = (name: string) =>\n  `Hello ${name}`;\n", total_lines: 2, offset: 1, truncated: false },
    });
    assert.equal(read.input.op.path, "src/greet.ts");
    await page.getByRole("article", { name: "src/greet.ts" }).getByText("Read only").waitFor();

    // A prompt run: the live log, then two changes to review.
    await page.getByLabel("What should the bot build?").fill("Make the greeting friendlier");
    await page.getByRole("button", { name: "Run", exact: true }).click();
    await page.getByRole("button", { name: "Stop" }).waitFor();
    const agent = await answer(
      laptop,
      "agent",
      { ok: true, output: "Done.", data: { text: "Done.", changes: [
        { path: "src/greet.ts", status: "modified", diff: diffA },
        { path: "notes.md", status: "added", diff: diffB },
      ] } },
      [
        { stream: "agent", text: "Coding agent started" },
        { stream: "stdout", text: "edited src/greet.ts" },
        { stream: "agent", text: "Coding agent finished with 2 changed files" },
      ],
    );
    assert.equal(agent.input.op.prompt, "Make the greeting friendlier");
    const log = page.getByRole("region", { name: "Run log" });
    await log.getByText("Coding agent finished with 2 changed files").waitFor({ timeout: 20_000 });
    await page.getByRole("button", { name: "2 left to review" }).waitFor({ timeout: 20_000 });
    await screenshotsBothWays(page, "code-review");
    assert.deepEqual(await lowContrast(page, ".code-view"), []);

    const changes = page.getByRole("region", { name: /Changes/ });
    await changes.getByRole("button", { name: /greet\.ts/ }).click();
    await page.getByRole("article", { name: "src/greet.ts" }).getByRole("button", { name: "Accept" }).click();
    await changes.getByRole("button", { name: /notes\.md/ }).click();
    await page.getByRole("article", { name: "notes.md" }).getByRole("button", { name: "Reject" }).click();
    const apply = page.getByRole("button", { name: "Apply 1 change" });
    await apply.click();
    const revert = await answer(laptop, "revert", { ok: true, output: "Reverted notes.md." });
    assert.deepEqual(revert.input.op.paths, ["notes.md"]);
    const publish = await answer(laptop, "publish", { ok: true, output: "Committed", data: { commit: "c".repeat(40), branch: "bot/greeting", pushed: false } });
    assert.deepEqual(publish.input.op.paths, ["src/greet.ts"]);
    assert.equal(publish.input.op.push, false);
    await page.getByText("Accepted changes are committed.").waitFor({ timeout: 20_000 });

    // The draft pull request: a push job followed until it reports the request.
    await page.getByRole("button", { name: "Open draft pull request" }).click();
    const pr = await answer(laptop, "publish", {
      ok: true,
      output: "Committed cccccccccccc and pushed bot/greeting. Opened pull request #12: https://github.test/acme/greeter/pull/12",
      data: { commit: "c".repeat(40), branch: "bot/greeting", pushed: true, pull_request: { number: 12, url: "https://github.test/acme/greeter/pull/12" } },
    });
    assert.equal(pr.input.op.push, true);
    assert.deepEqual(pr.input.op.pull_request, { title: "Make the greeting friendlier", body: "", draft: true });
    const link = page.getByRole("link", { name: "Pull request #12" });
    await link.waitFor({ timeout: 20_000 });
    assert.equal(await link.getAttribute("href"), "https://github.test/acme/greeter/pull/12");
    assert.match(await link.getAttribute("rel"), /noreferrer/);

    // A second computer becomes primary: the banner offers the move, which goes through.
    const desktop = await pairComputer("alex-desktop");
    assert.equal((await alex("/api/compute/primary", { method: "PUT", body: { bridge_token_id: desktop.id } })).status, 200);
    await page.reload();
    await openCode();
    await page.getByText("This workspace isn’t on your primary machine, alex-desktop.").waitFor({ timeout: 20_000 });
    await page.setViewportSize({ width: 500, height: 820 });
    await screenshotsBothWays(page, "code-move");
    await page.setViewportSize({ width: 1200, height: 820 });
    await page.getByRole("button", { name: "Move it there" }).click();
    const snapshot = await answer(laptop, "snapshot", {
      ok: true,
      output: "Saved bot/greeting at cccccccccccc with uncommitted work.",
      data: { branch: "bot/greeting", head: "c".repeat(40), wip: "d".repeat(40), machine: "11111111-2222-3333-4444-555555555555" },
    });
    assert.equal(snapshot.input.op.branch, "bot/greeting");
    const moved = await answer(desktop, "checkout", { ok: true, output: "Checked out", data: { branch: "bot/greeting", base: "main", head: "c".repeat(40) } });
    assert.equal(moved.input.op.restore, "d".repeat(40));
    assert.equal(moved.input.op.fresh, true);
    const dispose = await answer(laptop, "dispose", { ok: true, output: "Workspace removed." });
    assert.equal(dispose.input.op.only_machine, "11111111-2222-3333-4444-555555555555");
    await page.getByText("Your computer · alex-desktop · bot/greeting").waitFor({ timeout: 30_000 });
  });
});
