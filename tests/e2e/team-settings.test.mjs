// Team settings in headless Chromium: make an admin, transfer ownership, close the team (it shows
// under "Closed teams"), reopen it from there and delete it with its exact name.
import assert from "node:assert/strict";
import { test } from "node:test";
import { lowContrast, openSection, refocus, screenshotsBothWays, useTeamBrowsers } from "./lib/work.mjs";

const { alex, sam } = useTeamBrowsers();

async function openTeamSettings(page) {
  await openSection(page, "Team");
  await page.getByRole("button", { name: "Team settings" }).click();
  const dialog = page.getByRole("dialog", { name: "Team settings" });
  await dialog.getByRole("heading", { name: "Members" }).waitFor();
  return dialog;
}

const memberRow = (dialog, name) => dialog.locator(".member-row").filter({ hasText: name });

test("an admin promotes a member, then the owner hands the team over and stays an admin", async () => {
  const page = alex.page;
  const dialog = await openTeamSettings(page);
  await dialog.getByText("Shared workspace").waitFor();
  await dialog.getByRole("button", { name: "Copy invite code" }).click();
  await dialog.getByText(/^(Copied|Copy unavailable)$/).waitFor();
  assert.equal(await memberRow(dialog, "Alex Rivera (you)").locator(".member-role").innerText(), "Owner");
  // Neither the owner's row nor the user's own is manageable.
  assert.equal(await dialog.getByRole("button", { name: "Manage Alex Rivera" }).count(), 0);
  await screenshotsBothWays(page, "team-settings");
  assert.deepEqual(await lowContrast(page, 'dialog[aria-label="Team settings"]'), []);

  await dialog.getByRole("button", { name: "Manage Sam Patel" }).click();
  await dialog.getByRole("button", { name: "Make admin" }).click();
  await dialog.getByText("Make Sam Patel an admin? Admins can manage people, close the team and delete it.").waitFor();
  await dialog.getByRole("button", { name: "Make admin" }).click();
  await dialog.getByText("Team updated").waitFor();
  await memberRow(dialog, "Sam Patel").getByText("Admin").waitFor();
  assert.deepEqual(await lowContrast(page, 'dialog[aria-label="Team settings"]'), []);

  await dialog.getByRole("button", { name: "Manage Sam Patel" }).click();
  assert.deepEqual(await dialog.locator(".member-actions button").allInnerTexts(), ["Remove admin role", "Transfer ownership", "Remove from team"]);
  await dialog.getByRole("button", { name: "Transfer ownership" }).click();
  await dialog.getByText("Make Sam Patel the sole owner? You’ll stay an admin. Only the new owner can transfer ownership again.").waitFor();
  await dialog.getByRole("button", { name: "Transfer ownership" }).click();
  await dialog.getByText("Team updated").waitFor();
  await memberRow(dialog, "Sam Patel").getByText("Owner").waitFor();
  await memberRow(dialog, "Alex Rivera (you)").getByText("Admin").waitFor();
  assert.equal(await dialog.getByRole("button", { name: "Manage Sam Patel" }).count(), 0);
  // A non-owner admin is offered no transfer.
  await dialog.getByRole("button", { name: "Manage Jordan Lee" }).click();
  assert.deepEqual(await dialog.locator(".member-actions button").allInnerTexts(), ["Make admin", "Remove from team"]);
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });

  // Sam, the new owner, sees it too.
  const theirs = await openTeamSettings(sam.page);
  await memberRow(theirs, "Sam Patel (you)").getByText("Owner").waitFor();
  await sam.page.keyboard.press("Escape");
});

test("closing moves the team under Closed teams; it is reopened there and then deleted by its exact name", async () => {
  const page = alex.page;
  const dialog = await openTeamSettings(page);
  await dialog.getByRole("button", { name: "Close team" }).click();
  await dialog.getByText("Everyone will lose access until an admin reopens this team from Workspaces. Closing does not cancel billing.").waitFor();
  await dialog.getByRole("button", { name: "Close team" }).click();
  await dialog.waitFor({ state: "detached" });
  // The shell leaves the closed team for Personal.
  await page.getByRole("button", { name: "Switch workspace, Personal" }).click();
  const switcher = page.getByRole("dialog", { name: "Workspaces" });
  const closed = switcher.getByRole("region", { name: "Closed teams" });
  await closed.getByRole("button", { name: "Harbor Lights" }).waitFor();
  await closed.getByRole("button", { name: "Riverside Studio" }).click();
  const sheet = page.getByRole("dialog", { name: "Closed team" });
  await sheet.getByText("Closed", { exact: true }).waitFor();
  // A closed team's panel offers only reopen and delete.
  assert.equal(await sheet.getByRole("heading", { name: "Members" }).count(), 0);
  await screenshotsBothWays(page, "team-closed");
  await sheet.getByRole("button", { name: "Reopen team" }).click();
  await sheet.getByText("Restore this team and its history for all members?").waitFor();
  await sheet.getByRole("button", { name: "Reopen team" }).click();
  await switcher.waitFor({ state: "detached" });
  await page.getByRole("button", { name: "Switch workspace, Riverside Studio" }).waitFor();

  await refocus(sam.page);
  const settings = await openTeamSettings(page);
  await settings.getByRole("button", { name: "Delete team" }).click();
  await settings.getByText("This permanently deletes the team and shared work for everyone. This cannot be undone.").waitFor();
  const confirmName = settings.getByLabel("Type Riverside Studio to confirm");
  const remove = settings.getByRole("button", { name: "Delete team" });
  await confirmName.fill("riverside studio");
  assert.equal(await remove.isDisabled(), true);
  await confirmName.fill("Riverside Studio");
  assert.equal(await remove.isDisabled(), false);
  await remove.click();
  await settings.waitFor({ state: "detached" });
  await page.getByRole("button", { name: "Switch workspace, Personal" }).click();
  const after = page.getByRole("dialog", { name: "Workspaces" });
  await after.getByRole("region", { name: "Closed teams" }).getByRole("button", { name: "Harbor Lights" }).waitFor();
  assert.equal(await after.getByRole("button", { name: /Riverside Studio/ }).count(), 0);
});
