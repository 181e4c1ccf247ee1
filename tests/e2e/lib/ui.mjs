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

export async function signOut(page) {
  await page.getByRole("button", { name: "My profile" }).click();
  await page.getByRole("dialog", { name: "Settings" }).getByRole("button", { name: "Sign out" }).click();
  await page.getByText("Sign in to Messages").waitFor();
}
