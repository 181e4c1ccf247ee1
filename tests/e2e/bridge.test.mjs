// The computer bridge end to end: a user pairs the bridge program, approves it in the browser,
// and a message to their own bot is answered on "their computer" by a stand-in tool, the reply
// streaming into the thread. The service runs over HTTPS because the bridge only talks HTTPS; the
// bridge trusts the service's own CA, the test browser skips certificate checks.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { approvePairing, bridgeBinary, bridgeEnv, eventually, ownBotOn, useBridgeFlow } from "./lib/bridge.mjs";
import { screenshot } from "./lib/browser.mjs";
import { signedInPage } from "./lib/pages.mjs";
import { openThread } from "./lib/ui.mjs";

const flow = useBridgeFlow("kv-e2e-bridge-");

/** Runs the bridge program with its own home folder and the fixtures in place of the tools. */
const bridge = (args) => flow.programs.start(bridgeBinary, args, bridgeEnv(flow.home, flow.service));

describe("computer bridge", () => {
  it("a paired bridge answers the owner's bot and the reply streams into the thread", async () => {
    const { context, page } = await signedInPage(flow.browser, flow.service);

    // Pairing: the bridge prints a code, the owner approves it, the bridge saves its token.
    const login = bridge(["login"]);
    const approved = await approvePairing(page, login, { enable_bridge: true });
    assert.deepEqual(approved, { lookup: "pending", status: "approved" });
    assert.match(login.output(), /\[bridge\] Paired! Credentials saved to .*bridge\.json \(0600\)\./);

    // The daemon runs with the stand-in tools and connects its wake-up socket.
    const daemon = bridge(["run"]);
    await eventually(() => daemon.output().includes("[bridge] Realtime wakeup socket connected."));

    // The owner's bot answers through the claude stand-in.
    const { name: botName } = await ownBotOn(page);
    const thread = await openThread(page, botName);
    const box = page.getByLabel(`Ask ${botName}`, { exact: true });
    await box.fill("slow please, from my computer");
    await box.press("Enter");

    // While the tool writes, the live row shows its text growing.
    const live = thread.locator(".thread-live");
    await live.getByText(/tick\d+/).first().waitFor({ timeout: 15_000 });
    await screenshot(page, "bridge-reply-streaming-1200");
    // Then the stored reply, from the stand-in tool, replaces the live row.
    await thread.getByText(/Hello from the fixture\./).waitFor({ timeout: 20_000 });
    await eventually(async () => (await thread.locator(".thread-live").count()) === 0);
    await screenshot(page, "bridge-reply-stored-1200");
    assert.match(daemon.output(), /\[bridge\] Replied to turn turn_\w+ \(\d+ chars, session=sess-claude-/);
    await context.close();
  });
});
