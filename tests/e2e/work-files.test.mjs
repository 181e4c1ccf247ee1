// The team file library in headless Chromium, each person in a browser of their own: a Markdown
// file written, previewed and edited to version 2; a second person's save on a version that has
// meanwhile become outdated refused with the conflict text, read-only with the typed text kept; a
// PNG uploaded and shown; a download's bytes; the discard question.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { test } from "node:test";
import { lowContrast, openSection, png, screenshotsBothWays, useTeamBrowsers } from "./lib/work.mjs";

const CONFLICT = "A newer version exists. Copy your edits, then open the latest version before saving.";

const { alex, sam } = useTeamBrowsers();

const sheet = (page) => page.getByRole("dialog", { name: "Team files" });

async function openLibrary(page) {
  await openSection(page, "Tasks");
  await page.getByRole("button", { name: "Team files" }).click();
  await sheet(page).getByRole("searchbox", { name: "Search files" }).waitFor();
}

async function openFile(page, path) {
  await sheet(page).getByRole("button", { name: new RegExp(`^${path.replace(/[.]/g, "\\.")} v\\d+$`) }).click();
  await sheet(page).getByRole("heading", { name: path }).waitFor();
}

const contents = (page) => sheet(page).getByRole("textbox", { name: "File contents" });

test("a Markdown file is written, previewed, saved and edited to version 2", async () => {
  const page = alex.page;
  await openLibrary(page);
  const files = sheet(page);
  // The seeded brief has two versions; searching BRIEF finds it alone.
  await files.getByRole("button", { name: "design/brief.md v2" }).waitFor();
  await files.getByRole("searchbox", { name: "Search files" }).fill("BRIEF");
  await files.getByRole("button", { name: "design/palette.png v1" }).waitFor({ state: "detached" });
  await files.getByRole("searchbox", { name: "Search files" }).fill("");

  await files.getByRole("button", { name: "New file" }).click();
  const save = files.getByRole("button", { name: "Save file" });
  assert.equal(await save.isDisabled(), true);
  await files.getByRole("textbox", { name: "File name" }).fill("docs/plan.md");
  await contents(page).fill("# Launch plan\n\n- Copy review");
  // Typing hides the upload picker.
  assert.equal(await files.getByLabel("Upload a file or write below").count(), 0);
  await files.getByRole("button", { name: "Preview Markdown" }).click();
  await files.getByRole("heading", { name: "Launch plan" }).waitFor();
  await screenshotsBothWays(page, "work-files-preview");
  assert.deepEqual(await lowContrast(page, 'dialog[aria-label="Team files"]'), []);
  await files.getByRole("button", { name: "Edit text" }).click();
  await save.click();
  await files.getByRole("button", { name: "docs/plan.md v1" }).waitFor();

  await openFile(page, "docs/plan.md");
  await files.getByRole("combobox", { name: "Version" }).waitFor();
  assert.equal(await contents(page).inputValue(), "# Launch plan\n\n- Copy review");
  await contents(page).fill("# Launch plan\n\n- Copy review\n- Photos");
  await files.getByRole("button", { name: "Save file" }).click();
  await files.getByRole("button", { name: "docs/plan.md v2" }).waitFor();
  await openFile(page, "docs/plan.md");
  const options = await files.getByRole("combobox", { name: "Version" }).locator("option").allInnerTexts();
  assert.deepEqual(options, ["Version 2 · 37 bytes", "Version 1 · 28 bytes"]);
  await screenshotsBothWays(page, "work-files-version");
  assert.deepEqual(await lowContrast(page, 'dialog[aria-label="Team files"]'), []);
  await files.getByRole("button", { name: "Back to files" }).click();
});

test("a save on an outdated version gets the conflict text and turns read-only, keeping the text", async () => {
  // Sam opens version 2; Alex then saves version 3.
  await openLibrary(sam.page);
  await openFile(sam.page, "docs/plan.md");
  await sheet(sam.page).getByRole("option", { name: "Version 2 · 37 bytes" }).waitFor({ state: "attached" });
  await openFile(alex.page, "docs/plan.md");
  await contents(alex.page).fill("# Launch plan, v3");
  await sheet(alex.page).getByRole("button", { name: "Save file" }).click();
  await sheet(alex.page).getByRole("button", { name: "docs/plan.md v3" }).waitFor();

  const files = sheet(sam.page);
  await contents(sam.page).fill("Sam’s edits");
  await files.getByRole("button", { name: "Save file" }).click();
  await files.getByRole("alert").filter({ hasText: CONFLICT }).waitFor();
  await files.getByRole("button", { name: "Save file" }).waitFor({ state: "detached" });
  assert.equal(await contents(sam.page).getAttribute("readonly"), "");
  assert.equal(await contents(sam.page).inputValue(), "Sam’s edits");
  assert.equal(await files.getByLabel("Upload a new version").count(), 0);
  await screenshotsBothWays(sam.page, "work-files-conflict");

  // Leaving with the typed text asks first; Escape dismisses only the question.
  await files.getByRole("button", { name: "Back to files" }).click();
  const question = files.getByRole("alertdialog", { name: "Discard unsaved changes?" });
  await question.waitFor();
  assert.equal(await question.getByRole("button", { name: "Keep editing" }).evaluate((b) => b === document.activeElement), true);
  await sam.page.keyboard.press("Escape");
  await question.waitFor({ state: "detached" });
  assert.equal(await sheet(sam.page).count(), 1);
  await sam.page.keyboard.press("Escape");
  await question.getByRole("button", { name: "Discard changes" }).click();
  await sheet(sam.page).waitFor({ state: "detached" });
});

test("a PNG upload shows as a picture and downloads with the same bytes", async () => {
  const page = alex.page;
  const files = sheet(page);
  // Alex's last save brought the sheet back to the list.
  await files.getByRole("button", { name: "New file" }).click();
  const picture = png([200, 90, 40]);
  await files.getByLabel("Upload a file or write below").setInputFiles({ name: "leaf.png", mimeType: "image/png", buffer: picture });
  // Choosing a file names the new path and hides the text area.
  assert.equal(await files.getByRole("textbox", { name: "File name" }).inputValue(), "leaf.png");
  assert.equal(await contents(page).count(), 0);
  await files.getByRole("button", { name: "Save file" }).click();
  await openFile(page, "leaf.png");
  const image = files.getByRole("img", { name: "leaf.png" });
  await image.waitFor();
  await page.waitForFunction(() => document.querySelector('img[alt="leaf.png"]')?.naturalWidth === 48);

  const link = files.getByRole("link", { name: "Download version 1" });
  assert.equal(await link.textContent(), " Download version 1");
  const [download] = await Promise.all([page.waitForEvent("download"), link.click()]);
  assert.equal(download.suggestedFilename(), "leaf.png");
  assert.deepEqual(await readFile(await download.path()), picture);
  await screenshotsBothWays(page, "work-files-picture");
});

test("Settings shows the personal files; Escape closes the library and leaves Settings open", async () => {
  const page = alex.page;
  await sheet(page).getByRole("button", { name: "Close files" }).click();
  await sheet(page).waitFor({ state: "detached" });
  await page.getByRole("button", { name: "My profile" }).click();
  const settings = page.getByRole("dialog", { name: "Settings" });
  await settings.getByRole("button", { name: "My files" }).click();
  const mine = page.getByRole("dialog", { name: "My files" });
  await mine.getByRole("button", { name: "notes/ideas.md v2" }).waitFor();
  // The shared team's files are not here.
  assert.equal(await mine.getByRole("button", { name: /design\/brief\.md/ }).count(), 0);
  await screenshotsBothWays(page, "settings-my-files");
  await page.keyboard.press("Escape");
  await mine.waitFor({ state: "detached" });
  assert.equal(await settings.isVisible(), true);

  // Sam's personal team has no files yet.
  await sam.page.getByRole("button", { name: "My profile" }).click();
  await sam.page.getByRole("dialog", { name: "Settings" }).getByRole("button", { name: "My files" }).click();
  await sam.page.getByRole("dialog", { name: "My files" }).getByText("Add a Markdown document, image or artifact.").waitFor();
});
