// Pages in browsers of their own (each its own cookies) against the development service, and the
// service one test file shares with every browser it opens.
import { after, before } from "node:test";
import { launchBrowser } from "./browser.mjs";
import { startService } from "./service.mjs";
import { shellShown, signIn } from "./ui.mjs";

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
