// Pages against the development service: in browsers of their own (each its own cookies), with the
// service one test file shares with every browser it opens, or in contexts of their own on one
// shared browser.
import { after, before } from "node:test";
import { launchBrowser } from "./browser.mjs";
import { startService } from "./service.mjs";
import { newAccount, shellShown, signIn, signUp } from "./ui.mjs";

export const WIDE = { width: 1200, height: 820 };
export const NARROW = { width: 500, height: 860 };

/**
 * A fresh browser with one page of `viewport`, signed in as `account` on `service`; `setup(page)`
 * runs before the client loads. Gives { browser, page }; the browser is closed if a step fails.
 */
export async function signedInBrowser(service, account, viewport = WIDE, setup = async () => {}) {
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage(viewport);
    await setup(page);
    await page.goto(service.origin);
    await signIn(page, account);
    await shellShown(page);
    return { browser, page };
  } catch (error) {
    await browser.close();
    throw error;
  }
}

/**
 * Starts the service (with `options`, as for startService) before the file's tests and stops it
 * after them, closing every browser opened through the returned helpers. The returned `service`
 * object is filled in once the tests run, so it may be taken apart at the top of the file.
 */
export function useService(options = {}) {
  const service = {};
  const browsers = [];
  const keep = (browser) => {
    browsers.push(browser);
    return browser;
  };
  before(async () => {
    Object.assign(service, await startService(options));
  });
  after(async () => {
    for (const b of browsers) await b.close();
    await service.stop?.();
  });
  return {
    service,
    /** A fresh browser and a page of `viewport` on it, not signed in. */
    async browserPage(viewport = WIDE) {
      const browser = keep(await launchBrowser());
      return { browser, page: await browser.newPage(viewport) };
    },
    /** A page signed in as `account` in a browser of its own (see signedInBrowser). */
    async signedIn(account, viewport = WIDE, setup) {
      const opened = await signedInBrowser(service, account, viewport, setup);
      keep(opened.browser);
      return opened;
    },
  };
}

/** A page in a context of its own on `browser`, skipping the check of the service's own CA. */
async function contextPage(browser, service, viewport) {
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport });
  const page = await context.newPage();
  await page.goto(service.origin);
  return { context, page };
}

/**
 * A page in a context of its own on `browser`, signed in on `service` as `account` (the seeded
 * demo user unless given). The page alone skips the check of the service's own CA; bridges verify
 * it. Gives { context, page }.
 */
export async function signedInPage(browser, service, { account = service.demo, viewport = { width: 1200, height: 820 } } = {}) {
  const { context, page } = await contextPage(browser, service, viewport);
  await signIn(page, { email: account.email, password: account.password });
  await shellShown(page);
  return { context, page };
}

/**
 * A page in a context of its own on `browser` (as for signedInPage) with a fresh account
 * (`newAccount(label)`) signed up on `service`. Gives { context, page, account }.
 */
export async function signedUpPage(browser, service, label, viewport = { width: 1200, height: 860 }) {
  const { context, page } = await contextPage(browser, service, viewport);
  const account = newAccount(label);
  await signUp(page, account);
  await shellShown(page);
  return { context, page, account };
}
