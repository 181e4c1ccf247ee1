// Pairing a computer through the Settings sheet, with the real bridge program and stand-in tools
// (runner/tests/fixtures): approving from the address the bridge prints, the computer's card and
// its access level, Disconnect, a denied and an expired code, and deleting the account that owns
// the computer. The service runs over HTTPS because the bridge only talks HTTPS.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { mkdir, readFile } from "node:fs/promises";
import { hostname } from "node:os";
import { join } from "node:path";
import { describe, it } from "node:test";
import { bridgeBinary, bridgeEnv, eventually, pairingCode, useBridgeFlow } from "./lib/bridge.mjs";
import { screenshot } from "./lib/browser.mjs";
import { signedUpPage } from "./lib/pages.mjs";
import { startService } from "./lib/service.mjs";
import { expand, shellShown, signIn } from "./lib/ui.mjs";

const host = hostname();

// Each computer gets a home folder of its own below the flow's.
const flow = useBridgeFlow("kv-e2e-pairing-");
const { programs } = flow;

/** Runs the bridge program in `home` against `on`, with the fixtures in place of the tools. */
const bridge = (args, home, on = flow.service, extraEnv = {}) =>
  programs.start(bridgeBinary, args, bridgeEnv(home, on, extraEnv), { cwd: join(home, "work") });

async function newHome(name) {
  const home = join(flow.home, name);
  await mkdir(join(home, "work"), { recursive: true });
  return home;
}

/** `login`, and the code and address it prints. */
async function startLogin(home, on = flow.service) {
  const login = bridge(["login"], home, on);
  const code = await pairingCode(login);
  const address = await eventually(() => /or visit: (\S+)/.exec(login.output())?.[1]);
  return { ...login, code, address };
}

const signedUp = (on = flow.service) => signedUpPage(flow.browser, on, "pairing");

async function openSettings(page) {
  const sheet = page.getByRole("dialog", { name: "Settings" });
  if (!(await sheet.isVisible())) await page.getByRole("button", { name: "My profile" }).click();
  await sheet.getByRole("heading", { name: "AI & privacy" }).waitFor();
  return sheet;
}

async function openComputer(page) {
  const sheet = await openSettings(page);
  await expand(sheet.getByRole("button", { name: "Your computer", exact: true }));
  return sheet.locator(".computer-section");
}

const apiFrom = (page, path, init) =>
  page.evaluate(async ([path, init]) => {
    const r = await fetch(path, init);
    return { status: r.status, body: r.status === 204 ? null : await r.json().catch(() => null) };
  }, [path, init ?? {}]);

const savedToken = async (home) => JSON.parse(await readFile(join(home, ".kestrelvane", "bridge.json"), "utf8")).token;

/** The service's answer to a heartbeat from the computer that holds `token`. */
const heartbeatStatus = async (page, token) =>
  (await apiFrom(page, "/api/agent-bridge/heartbeat", { method: "POST", headers: { authorization: `Bearer ${token}`, "content-type": "application/json" }, body: "{}" })).status;

describe("pairing a computer in Settings", () => {
  let owner;
  let home;
  let daemon;

  it("the address the bridge prints opens “Approve this computer”; approving with the box ticked pairs it", async () => {
    owner = await signedUp();
    home = await newHome("owner");
    const login = await startLogin(home);
    assert.equal(login.address, `${flow.service.origin}/?bridge_code=${login.code}`);
    const lookups = [];
    owner.page.on("request", (r) => {
      if (new URL(r.url()).pathname === "/api/agent-bridge/pair/lookup") lookups.push(r.url());
    });

    await owner.page.goto(login.address);
    const sheet = owner.page.getByRole("dialog", { name: "Settings" });
    const section = sheet.locator(".computer-section");
    await section.getByRole("heading", { name: "Approve this computer" }).waitFor();
    assert.equal(await section.getByText("Open PowerShell on the computer and run:").count(), 0); // no install steps with a code
    assert.equal(await section.getByLabel("Pairing code").inputValue(), login.code);
    await section.getByText(`Connect ${host}?`).waitFor();
    await section.getByText(`Started in ${join(home, "work")}`).waitFor();
    await section.getByText("Only approve a computer you just set up yourself. Its bridge acts for your account.").waitFor();
    await screenshot(owner.page, "settings-pairing-approve-1200");
    await section.getByLabel(/Use this computer as my default AI connection/).check();
    await section.getByRole("button", { name: "Approve" }).click();
    await section.getByText("Approved. Finish setup in the terminal on that computer.").waitFor();

    assert.equal(await login.exited, 0, login.output());
    assert.match(login.output(), /\[bridge\] Paired! Credentials saved to .*bridge\.json \(0600\)\./);
    const settings = await apiFrom(owner.page, "/api/ai-settings");
    assert.equal(settings.body.data.default_connection, "bridge");
    // The computer's sign-in exists once the bridge has collected it.
    const toggle = sheet.getByRole("button", { name: "Your computer", exact: true });
    await toggle.click();
    await toggle.click();
    await section.locator(".paired-row", { hasText: host }).getByText(/^Paired .+ · last used never$/).waitFor();

    // Focus changes and the refreshes after the decision never look the code up again.
    await owner.page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
    await owner.page.waitForTimeout(500);
    assert.equal(lookups.length, 1, lookups.join("\n"));
    // Opened again, the same code is used up.
    await owner.page.goto(login.address);
    await owner.page.getByRole("dialog", { name: "Settings" }).getByText("This code has already been used.").waitFor();
  });

  it("run brings the card Online with its coding agents", async () => {
    daemon = bridge(["run"], home, flow.service, {
      BRIDGE_COMPUTER: "agent",
      BRIDGE_AUTONOMY: "edit",
      BRIDGE_MAX_ACCESS: "full",
      BRIDGE_CWD: join(home, "work"),
    });
    await eventually(() => daemon.output().includes("[bridge] Realtime wakeup socket connected."));
    await owner.page.goto(flow.service.origin);
    await shellShown(owner.page);
    const section = await openComputer(owner.page);
    const card = section.locator(".computer-card", { hasText: host });
    await card.getByText("Online").waitFor();
    const rows = Object.fromEntries(
      await card.locator(".computer-rows > div").evaluateAll((divs) => divs.map((d) => [d.querySelector("dt").textContent, d.querySelector("dd").textContent])),
    );
    assert.equal(rows["Can do"], "Agents can edit files in the folder");
    assert.equal(rows.Folder, join(home, "work"));
    assert.equal(rows.System, "Linux");
    assert.match(rows["Coding agents"], /claude/);
    assert.equal(await card.getByLabel("Bots can").inputValue(), "edit");
    await owner.page.getByRole("dialog", { name: "Settings" }).locator(".settings-group-hint", { hasText: "Online" }).waitFor();
    await screenshot(owner.page, "settings-computer-online-1200");
  });

  it("an access change shows “Applying on …” until a heartbeat reports it", async () => {
    const computer = async () => (await apiFrom(owner.page, "/api/harness")).body.data.computer.computers[0];
    const patch = (access) =>
      apiFrom(owner.page, `/api/agent-bridge/computers/${encodeURIComponent(computerId)}`, {
        method: "PATCH", headers: { "content-type": "application/json" }, body: JSON.stringify({ access }),
      });
    const computerId = (await computer()).id;
    // A wake-up within 3 s of a heartbeat brings no new one: pick right after one, so the change
    // waits for the computer.
    const before = (await computer()).last_seen_at;
    const since = Date.now() - Date.parse(before);
    if (since > 1000) {
      await new Promise((r) => setTimeout(r, Math.max(0, 3500 - since)));
      assert.equal((await patch("edit")).status, 204); // the level in effect: only wakes the bridge
      await eventually(async () => (await computer()).last_seen_at !== before, { what: `a heartbeat after the wake-up:\n${daemon.output()}` });
    }
    const section = owner.page.locator(".computer-section");
    const card = section.locator(".computer-card", { hasText: host });
    await card.getByLabel("Bots can").selectOption("full");
    await card.getByText(`Applying on ${host}…`).waitFor();
    await screenshot(owner.page, "settings-computer-applying-1200");
    assert.equal((await computer()).access, "edit");
    // A later wake-up brings the heartbeat whose answer carries the new level.
    await new Promise((r) => setTimeout(r, 3500));
    assert.equal((await patch("full")).status, 204);
    await eventually(() => daemon.output().includes("[bridge] Access changed in Kestrelvane: edit -> full"), { what: `the change on the computer:\n${daemon.output()}` });
    await eventually(async () => (await computer()).access === "full", { what: "the change reported" });
    // Reopened, the card shows it applied.
    const toggle = owner.page.getByRole("button", { name: "Your computer", exact: true });
    await toggle.click();
    await toggle.click();
    await card.getByText("Full access: agents and shell commands", { exact: true }).first().waitFor();
    assert.equal(await card.getByText(/Applying on/).count(), 0);
    assert.equal(await card.getByLabel("Bots can").inputValue(), "full");
  });

  it("Disconnect removes the row, and the bridge is refused after that", async () => {
    const token = await savedToken(home);
    const section = owner.page.locator(".computer-section");
    const row = section.locator(".paired-row", { hasText: host });
    await row.getByRole("button", { name: `Disconnect ${host}` }).click();
    assert.equal(await row.getByRole("button", { name: "Cancel" }).evaluate((el) => el === document.activeElement), true);
    await row.getByRole("button", { name: "Disconnect", exact: true }).click();
    await section.getByText("None yet.").waitFor();
    assert.equal(await heartbeatStatus(owner.page, token), 401);
    await eventually(async () => (await apiFrom(owner.page, "/api/agent-bridge/status")).body.data.online === false);
    daemon.child.kill("SIGTERM");
    await daemon.exited;
  });

  it("a denied code: both sides say so", async () => {
    const other = await newHome("denied");
    const login = await startLogin(other);
    const section = await openComputer(owner.page);
    const field = section.getByLabel("Pairing code");
    await field.fill(login.code.toLowerCase().replace("-", " "));
    await section.getByRole("button", { name: "Deny" }).click();
    await section.getByText("Denied. That computer was not connected.").waitFor();
    assert.equal(await login.exited, 1);
    assert.match(login.output(), /\[bridge\] Pairing request was denied\./);
    assert.equal(existsSync(join(other, ".kestrelvane", "bridge.json")), false);
  });

  it("an expired code", async () => {
    process.env.KV_BRIDGE_PAIRING_TTL_SECONDS = "2";
    const shortLived = await startService({ https: true });
    delete process.env.KV_BRIDGE_PAIRING_TTL_SECONDS;
    try {
      const other = await newHome("expired");
      const login = await startLogin(other, shortLived);
      const visitor = await signedUp(shortLived);
      assert.equal(await login.exited, 1);
      assert.match(login.output(), /\[bridge\] Pairing (code expired|ended with status: expired)/);
      await visitor.page.goto(login.address);
      await visitor.page.getByText("This code has expired. Run the command again for a new one.").waitFor();
      await visitor.context.close();
    } finally {
      await shortLived.stop();
    }
  });

  it("deleting the account signs its computer out", async () => {
    const leaving = await signedUp();
    const theirs = await newHome("leaving");
    const login = await startLogin(theirs);
    await leaving.page.goto(login.address);
    await leaving.page.getByRole("button", { name: "Approve" }).click();
    assert.equal(await login.exited, 0, login.output());
    const run = bridge(["run"], theirs);
    await eventually(() => run.output().includes("[bridge] Realtime wakeup socket connected."));
    const token = await savedToken(theirs);
    assert.equal(await heartbeatStatus(leaving.page, token), 200);

    const sheet = leaving.page.getByRole("dialog", { name: "Settings" });
    await sheet.getByRole("button", { name: "Delete account", exact: true }).click();
    await sheet.getByLabel(`Type ${leaving.account.email} to confirm`).fill(leaving.account.email);
    await sheet.getByRole("button", { name: "Permanently delete account" }).click();
    await leaving.page.getByText("Sign in to Messages").waitFor();
    assert.equal(await heartbeatStatus(leaving.page, token), 401);
    await signIn(leaving.page, leaving.account);
    await leaving.page.getByText("Invalid email or password.").waitFor();
    run.child.kill("SIGTERM");
    await run.exited;
  });
});
