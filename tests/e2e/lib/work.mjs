// Steps of the team work tests: signing the seeded people in, each in a browser of their own, and
// small fixtures (pictures, colour schemes, service calls as a third person).
import { after, before } from "node:test";
import { deflateSync } from "node:zlib";
import { screenshot } from "./browser.mjs";
import { signedInBrowser } from "./pages.mjs";
import { sessionToken, startService } from "./service.mjs";

export const people = {
  alex: { email: "demo@kestrelvane.test", name: "Alex Rivera" },
  sam: { email: "sam@kestrelvane.test", name: "Sam Patel" },
  jordan: { email: "jordan@kestrelvane.test", name: "Jordan Lee" },
};

/** A browser of its own for one seeded person, signed in, on a window of `viewport`. */
export function personBrowser(service, person, viewport = { width: 1200, height: 820 }) {
  return signedInBrowser(service, { email: person.email, password: service.demo.password }, viewport);
}

/**
 * Before the file's tests: the service (with `serviceArgs`), then `seed(service)`, then a signed-in
 * browser of its own for each of `names` (keys of `people`). After them: closes those browsers and
 * stops the service. The returned `service` and each person's { browser, page } are filled in once
 * the tests run, so they may be taken apart at the top of the file. A file's own top-level `before`
 * may run alongside this one, so set-up that needs the service belongs in `seed`.
 */
export function useTeamBrowsers({ names = ["alex", "sam"], serviceArgs = [], seed = async () => {} } = {}) {
  const team = { service: {} };
  for (const name of names) team[name] = {};
  before(async () => {
    Object.assign(team.service, await startService({ extraArgs: serviceArgs }));
    await seed(team.service);
    for (const name of names) Object.assign(team[name], await personBrowser(team.service, people[name]));
  });
  after(async () => {
    for (const name of names) await team[name].browser?.close();
    await team.service.stop?.();
  });
  return team;
}

/** Opens the navigation button `name` ("Team" or "Tasks") on either layout, then its `tab` if given. */
export async function openSection(page, name, tab) {
  await page.getByRole("navigation", { name: "Main" }).getByRole("button", { name, exact: true }).click();
  if (tab) await page.getByRole("tab", { name: tab }).click();
}

/** Asks the page's cache to refetch what it shows, as when the window regains focus. */
export async function refocus(page) {
  await page.evaluate(() => window.dispatchEvent(new Event("visibilitychange")));
}

function crc32(bytes) {
  let c = ~0;
  for (const b of bytes) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = c & 1 ? (c >>> 1) ^ 0xedb88320 : c >>> 1;
  }
  return ~c >>> 0;
}

/** A small PNG of one colour. */
export function png(rgb = [90, 120, 200], width = 48, height = 32) {
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, "latin1");
    data.copy(out, 8);
    out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => rgb).flat())]);
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(Buffer.concat(Array.from({ length: height }, () => row)))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

/** Screenshots at 1200 and 500 px in the light and the dark scheme. */
export async function screenshotsBothWays(page, name) {
  const size = page.viewportSize();
  try {
    for (const scheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: scheme });
      for (const width of [1200, 500]) {
        await page.setViewportSize({ width, height: 820 });
        await page.waitForTimeout(150);
        await screenshot(page, `${name}-${width}-${scheme}`);
      }
    }
  } finally {
    await page.emulateMedia({ colorScheme: "light" });
    if (size) await page.setViewportSize(size);
  }
}

/** The service as one person, from node: sign in, then JSON calls with the session token. */
export async function apiAs(service, person) {
  const token = await sessionToken(service, { email: person.email, password: service.demo.password });
  return async (path, { method = "GET", body, key } = {}) => {
    const headers = { authorization: `Bearer ${token}` };
    if (body !== undefined) headers["content-type"] = "application/json";
    if (key) headers["idempotency-key"] = key;
    const answer = await fetch(`${service.origin}${path}`, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
    const text = await answer.text();
    return { status: answer.status, body: text ? JSON.parse(text) : null };
  };
}

/** The seeded shared team's id, as `api` sees it. */
export async function sharedTeam(api) {
  const teams = (await api("/api/teams")).body.data;
  return teams.find((t) => !t.is_personal);
}

/**
 * Text inside `selector` below WCAG AA (4.5:1) in the light and the dark scheme. Disabled
 * controls are left out, as WCAG leaves them out.
 */
export async function lowContrast(page, selector) {
  const { textContrasts } = await import("./contrast.mjs");
  const found = [];
  try {
    for (const scheme of ["light", "dark"]) {
      await page.emulateMedia({ colorScheme: scheme });
      await page.waitForTimeout(100);
      await page.evaluate(() => {
        for (const el of document.querySelectorAll(":disabled")) {
          el.dataset.kvHidden = el.style.display;
          el.style.display = "none";
        }
      });
      const results = await page.evaluate(textContrasts, selector);
      if (results.length === 0) throw new Error(`no text measured in ${selector}`);
      await page.evaluate(() => {
        for (const el of document.querySelectorAll("[data-kv-hidden]")) {
          el.style.display = el.dataset.kvHidden;
          delete el.dataset.kvHidden;
        }
      });
      for (const r of results) if (r.ratio < 4.5) found.push({ scheme, ...r });
    }
  } finally {
    await page.emulateMedia({ colorScheme: "light" });
  }
  return found;
}
