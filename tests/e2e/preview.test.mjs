// A private preview end to end: the owner pairs a bridge with previews on, asks for a prototype
// through the development route, fetches the screenshots and taps one, and the closing reply
// arrives in the bot's thread. This machine has no docker daemon: the bridge runs with a docker
// stand-in (runner/tests/fixtures/docker) that renders with the real render.mjs and Debian's
// chromium; the page comes from the claude stand-in.
import assert from "node:assert/strict";
import { chmod, copyFile, mkdir, symlink, writeFile } from "node:fs/promises";
import { join, resolve } from "node:path";
import { describe, it } from "node:test";
import { approvePairing, bridgeBinary, bridgeBuild, bridgeEnv, bridgeFixtures as fixtures, eventually as soon, ownBotOn, useBridgeFlow } from "./lib/bridge.mjs";
import { screenshot } from "./lib/browser.mjs";
import { signedInPage } from "./lib/pages.mjs";
import { repoRoot } from "./lib/paths.mjs";
import { openThread } from "./lib/ui.mjs";

const previewDaemon = resolve(bridgeBuild, "tests/bridge_preview_test_daemon");
const image = `sha256:${"b".repeat(64)}`;

const flow = useBridgeFlow("kv-e2e-preview-", {
  needs: { bridge: bridgeBinary, "preview daemon": previewDaemon },
  // A docker stand-in in the home folder, rendering with the real render.mjs.
  async prepare({ home }) {
    const state = join(home, "docker-state");
    await mkdir(join(state, "render"), { recursive: true });
    await mkdir(join(state, "home"), { recursive: true });
    await copyFile(resolve(repoRoot, "runner/preview-image/render.mjs"), join(state, "render/render.mjs"));
    await symlink(resolve(repoRoot, "tests/e2e/node_modules"), join(state, "render/node_modules"));
    await writeFile(join(home, "docker"), `#!/bin/sh\nexec ${fixtures}/docker ${state} "$@"\n`);
    await chmod(join(home, "docker"), 0o700);
  },
});

const run = (binary, args) => flow.programs.start(binary, args, bridgeEnv(flow.home, flow.service, { KV_PREVIEW_IMAGE: image }));
// Rendering takes longer than the bridge's other steps.
const eventually = (check, options = {}) => soon(check, { timeout: 30_000, interval: 150, ...options });

describe("private previews", () => {
  it("a preview is built, tapped and closed in the bot's thread", async () => {
    const { context, page } = await signedInPage(flow.browser, flow.service);

    const login = run(bridgeBinary, ["login"]);
    await approvePairing(page, login);
    const daemon = run(previewDaemon, [join(flow.home, "docker"), "4000"]);
    await eventually(() => daemon.output().includes("+preview"));

    const { id: bot } = await ownBotOn(page);
    // The service takes the request once the computer's heartbeat said it renders previews.
    const turn = await eventually(() =>
      page.evaluate(async (id) => {
        const r = await fetch(`/api/agents/${id}/previews`, {
          method: "POST",
          headers: { "content-type": "application/json" },
          body: JSON.stringify({ prompt: "A white screen that marks each tap" }),
        });
        return r.status === 202 ? (await r.json()).data.turn_id : null;
      }, bot),
    );
    assert.match(turn, /^turn_preview_/);

    // The page decodes a screenshot and reads one pixel.
    const framesAt = (n) => page.evaluate(async (t) => (await (await fetch(`/api/previews/${t}`)).json()).data.frames, turn).then((f) => f >= n);
    const pixel = (n, x, y) =>
      page.evaluate(
        async ({ t, n, x, y }) => {
          const r = await fetch(`/api/previews/${t}/frames/${n}`);
          const bitmap = await createImageBitmap(await r.blob());
          const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
          const g = canvas.getContext("2d");
          g.drawImage(bitmap, 0, 0);
          return { type: r.headers.get("content-type"), nosniff: r.headers.get("x-content-type-options"),
            size: [bitmap.width, bitmap.height], rgb: [...g.getImageData(x, y, 1, 1).data.slice(0, 3)] };
        },
        { t: turn, n, x, y },
      );
    await eventually(() => framesAt(1), { timeout: 40_000 });
    const first = await pixel(0, 120, 300);
    assert.equal(first.type, "image/jpeg");
    assert.equal(first.nosniff, "nosniff");
    assert.deepEqual(first.size, [390, 720]);
    assert.ok(first.rgb.every((c) => c > 220), `white before the tap: ${first.rgb}`);

    const tapped = await page.evaluate(async (t) => {
      const r = await fetch(`/api/previews/${t}/tap`, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({ x: 120, y: 300 }),
      });
      return r.status;
    }, turn);
    assert.equal(tapped, 204);
    await eventually(() => framesAt(2), { timeout: 40_000 });
    const second = await pixel(1, 120, 300);
    assert.ok(second.rgb[0] > 170 && second.rgb[1] < 80, `red where tapped: ${second.rgb}`);

    // Four idle seconds later the closing reply shows in the bot's thread.
    const thread = await openThread(page, "Kestrel");
    await thread.getByText("Your private preview has ended. Send a new preview request to build another version.").waitFor({ timeout: 30_000 });
    await thread.getByText("A white screen that marks each tap").waitFor();
    await screenshot(page, "preview-closed-1200");
    await page.setViewportSize({ width: 500, height: 820 });
    await screenshot(page, "preview-closed-500");
    assert.match(daemon.output(), /\[bridge\] Preview turn_preview_\w+ ended after 2 frames/);
    await context.close();
  });
});
