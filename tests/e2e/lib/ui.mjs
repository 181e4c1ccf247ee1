// User-level steps through the interface, as a person would take them.

let counter = 0;
/** A fresh account each call, unique within and across runs. */
export function newAccount(label = "user") {
  counter += 1;
  const id = `${Date.now().toString(36)}${process.pid}${counter}`;
  return { name: `E2E ${label}`, email: `${label}-${id}@example.test`, password: `pass-${id}-word` };
}

export async function signUp(page, account) {
  await page.getByRole("button", { name: "Create account" }).click();
  await page.getByText("Create your personal account").waitFor();
  await page.getByLabel("Name").fill(account.name);
  await page.getByLabel("Email").fill(account.email);
  await page.getByLabel("Password").fill(account.password);
  await page.getByRole("button", { name: "Create account" }).click();
}

export async function signIn(page, account) {
  await page.getByText("Sign in to Messages").waitFor();
  await page.getByLabel("Email").fill(account.email);
  await page.getByLabel("Password").fill(account.password);
  await page.getByRole("button", { name: "Sign in", exact: true }).click();
}

/** Waits for the signed-in shell. */
export async function shellShown(page) {
  await page.getByRole("navigation", { name: "Main" }).first().waitFor();
}

/** Clicks the disclosure `control` (a locator) unless it is expanded already. */
export async function expand(control) {
  if ((await control.getAttribute("aria-expanded")) !== "true") await control.click();
}

/** Opens the inbox row named exactly `name` and waits for its thread, which it gives. */
export async function openThread(page, name) {
  const exact = new RegExp(`^${name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`);
  const row = page.getByRole("region", { name: "Messages" }).locator(".inbox-row-main").filter({ has: page.locator(".inbox-row-name", { hasText: exact }) });
  await row.first().click();
  const thread = page.locator("section.thread", { has: page.getByRole("heading", { name }) });
  await thread.waitFor();
  return thread;
}

export async function signOut(page) {
  await page.getByRole("button", { name: "My profile" }).click();
  await page.getByRole("dialog", { name: "Settings" }).getByRole("button", { name: "Sign out" }).click();
  await page.getByText("Sign in to Messages").waitFor();
}
