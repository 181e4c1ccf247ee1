// Text, links and code in message bubbles meet WCAG AA contrast (4.5:1), in the user's own
// bubbles (sent, being sent and unconfirmed) and in other people's, in light and dark.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { request } from "playwright-core";
import { launchBrowser, screenshot } from "./lib/browser.mjs";
import { textContrasts } from "./lib/contrast.mjs";
import { startService } from "./lib/service.mjs";
import { shellShown, signIn } from "./lib/ui.mjs";

// One message with every kind of text a bubble can hold: words, a link, inline code, a plain
// code block, a highlighted one, a terminal block and an image's alternative text.
const rich = (who) =>
  [
    `${who}: notes for **Friday**, read [the launch plan](https://example.com/plan) and run \`npm test\` first.`,
    "",
    "```json",
    '{ "ready": true, "count": 3, "name": "launch" }',
    "```",
    "",
    "```",
    "plain block",
    "```",
    "",
    "```bash",
    'echo "done" # shipped',
    "```",
    "",
    "![release diagram](https://example.com/d.png)",
  ].join("\n");

let service;
let browser;
let page;
let chatPath;

before(async () => {
  service = await startService();
  // Jordan writes through the service directly, so Alex's page shows someone else's bubble.
  const jordan = await request.newContext({ baseURL: service.origin, extraHTTPHeaders: { Origin: service.origin } });
  try {
    const signedIn = await jordan.post("/api/auth/sign-in/email", {
      data: { email: "jordan@kestrelvane.test", password: service.demo.password },
    });
    assert.equal(signedIn.ok(), true);
    const inbox = (await (await jordan.get("/api/inbox")).json()).data;
    const chat = inbox.conversations.find(
      (c) => c.type === "dm" && c.team_id.startsWith("direct_") && c.participants.some((p) => p.profile?.name === "Alex Rivera"),
    );
    assert.ok(chat, "Jordan has a private chat with Alex");
    chatPath = `/api/conversations/${encodeURIComponent(chat.id)}/messages`;
    const sent = await jordan.post(chatPath, { data: { content: rich("Jordan") }, headers: { "Idempotency-Key": "colours-1" } });
    assert.equal(sent.ok(), true, `${sent.status()} ${await sent.text()}`);
  } finally {
    await jordan.dispose();
  }

  browser = await launchBrowser();
  page = await browser.newPage({ width: 1200, height: 820 });
  await page.goto(service.origin);
  await signIn(page, { email: service.demo.email, password: service.demo.password });
  await shellShown(page);
  await page.evaluate(
    async ([path, content]) => {
      const answer = await fetch(path, {
        method: "POST",
        headers: { "Content-Type": "application/json", "Idempotency-Key": "colours-2" },
        body: JSON.stringify({ content }),
      });
      if (!answer.ok) throw new Error(`send failed: ${answer.status}`);
    },
    [chatPath, rich("Alex")],
  );
  await page
    .getByRole("region", { name: "Messages" })
    .locator(".inbox-row-main", { has: page.locator(".inbox-row-name", { hasText: /^Jordan Lee$/ }) })
    .click();
  await page.locator("section.thread", { has: page.getByRole("heading", { name: "Jordan Lee" }) }).waitFor();
  // Both messages, with their highlighted blocks.
  await page.locator(".thread-row.mine .thread-bubble .hljs").first().waitFor();
  await page.locator(".thread-row:not(.mine) .thread-bubble .hljs").first().waitFor();
});

after(async () => {
  await browser?.close();
  await service?.stop();
});

/** Every text piece of the matching bubbles below 4.5:1, with the kinds that were measured. */
async function measure(selector) {
  const results = await page.evaluate(textContrasts, selector);
  return {
    kinds: [...new Set(results.map((r) => r.kind))].sort(),
    failing: results.filter((r) => r.ratio < 4.5),
  };
}

const ALL_KINDS = ["code block", "inline code", "link", "text"];

for (const scheme of ["light", "dark"]) {
  test(`${scheme}: own and others’ bubbles, sent`, async () => {
    await page.emulateMedia({ colorScheme: scheme });
    for (const [who, selector] of [
      ["own", ".thread-row.mine .thread-bubble"],
      ["others’", ".thread-row:not(.mine) .thread-bubble"],
    ]) {
      const { kinds, failing } = await measure(selector);
      assert.deepEqual(kinds, ALL_KINDS, `${who} bubbles hold every kind of text`);
      assert.deepEqual(failing, [], `${who} bubbles in ${scheme}`);
    }
    for (const width of [1200, 500]) {
      await page.setViewportSize({ width, height: 820 });
      await page.locator(".thread-row.mine .thread-bubble").last().scrollIntoViewIfNeeded();
      await screenshot(page, `bubbles-${scheme}-${width}`);
    }
    await page.setViewportSize({ width: 1200, height: 820 });
  });
}

test("own bubbles being sent and unconfirmed, light and dark", async () => {
  let release;
  const held = new Promise((resolve) => (release = resolve));
  await page.route("**/api/conversations/*/messages", async (route) => {
    if (route.request().method() !== "POST") return route.continue();
    await held;
    return route.abort("failed");
  });
  try {
    const box = page.getByLabel("Message Jordan Lee", { exact: true });
    await box.fill(rich("Pending"));
    await box.press("Enter");
    const thread = page.locator("section.thread");
    await thread.getByText("Sending…").waitFor();
    await page.locator(".thread-bubble.pending .hljs").first().waitFor();
    for (const scheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: scheme });
      const { kinds, failing } = await measure(".thread-bubble.pending");
      assert.deepEqual(kinds, ALL_KINDS);
      assert.deepEqual(failing, [], `bubble being sent, ${scheme}`);
    }
    release();
    await thread.getByText("Send unconfirmed.").waitFor();
    for (const scheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: scheme });
      assert.deepEqual((await measure(".thread-bubble.pending")).failing, [], `unconfirmed bubble, ${scheme}`);
      await screenshot(page, `bubbles-unconfirmed-${scheme}-1200`);
    }
    await thread.getByRole("button", { name: "Dismiss" }).click();
  } finally {
    release();
    await page.unroute("**/api/conversations/*/messages");
    await page.emulateMedia({ colorScheme: "light" });
  }
});
