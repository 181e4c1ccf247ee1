import { describe, expect, it } from "vitest";
import { ApiError } from "../../core/api";
import { useLocalServer } from "../../test/localServer";
import { saveVersion, toWorkspaceFiles, type WorkspaceFile } from "./libraryApi";
import {
  canSave,
  CONFLICT_TEXT,
  filterFiles,
  isOutdated,
  pictureType,
  pickerVersions,
  saveBody,
  saveErrorText,
  showsTextArea,
  showsUploadPicker,
  uploadKind,
  versionLabel,
  type EditorFacts,
} from "./libraryRules";

const server = useLocalServer();

const file = (path: string, version = 1, id = `f${version}`, kind: WorkspaceFile["kind"] = "text"): WorkspaceFile => ({ id, path, version, kind, bytes: 10 });

describe("the library rules", () => {
  it.each([
    ["photo.png", "image/png", "image"],
    ["photo.JPG", "image/jpeg", "image"],
    ["anim.gif", "image/gif", "artifact"],
    ["pic.webp", "image/webp", "artifact"],
    ["notes.CSV", "text/csv", "text"],
    ["readme.Md", "", "text"],
    ["data.json", "application/json", "text"],
    ["notes.txt.zip", "application/zip", "artifact"],
    ["md", "", "artifact"],
    ["page.html", "text/html", "artifact"],
  ])("an upload of %s (%s) is %s", (name, type, kind) => {
    expect(uploadKind(new File(["x"], name, { type }))).toBe(kind);
  });

  it("searches paths without regard to case and labels versions with grouped sizes", () => {
    const files = [file("design/brief.md"), file("notes/todo.md"), file("Design/Logo.png")];
    expect(filterFiles(files, "BRIEF").map((f) => f.path)).toEqual(["design/brief.md"]);
    expect(filterFiles(files, "design").map((f) => f.path)).toEqual(["design/brief.md", "Design/Logo.png"]);
    expect(filterFiles(files, "")).toHaveLength(3);
    expect(versionLabel({ version: 3, bytes: 1234567 })).toBe("Version 3 · 1,234,567 bytes");
    expect([pictureType("a/B.PNG"), pictureType("a/b.jpeg"), pictureType("png")]).toEqual(["image/png", "image/jpeg", "image/jpeg"]);
  });

  it.each([
    { history: { status: "pending" } as const, outdated: false },
    { history: { status: "error" } as const, outdated: true },
    { history: { status: "success", versions: [file("a", 2, "f2"), file("a", 1, "f1")] } as const, outdated: false },
    { history: { status: "success", versions: [file("a", 3, "f3"), file("a", 2, "f2")] } as const, outdated: true },
  ])("version 2 against history $history.status is outdated: $outdated", ({ history, outdated }) => {
    expect(isOutdated("f2", history)).toBe(outdated);
    expect(pickerVersions(file("a", 2, "f2"), history).length).toBe(history.status === "success" ? 2 : 1);
  });

  const facts = (over: Partial<EditorFacts>): EditorFacts => ({ opened: null, outdated: false, typed: null, chosen: null, name: "a.md", saving: false, ...over });
  const chosen = new File(["x"], "pic.png", { type: "image/png" });
  it.each([
    { label: "nothing changed", over: {}, save: false, picker: true, area: true },
    { label: "typed text", over: { typed: "# Hi" }, save: true, picker: false, area: true },
    { label: "typed, then cleared", over: { typed: "" }, save: false, picker: false, area: true },
    { label: "blank name", over: { typed: "x", name: "  " }, save: false, picker: false, area: true },
    { label: "chosen file", over: { chosen }, save: true, picker: true, area: false },
    { label: "while saving", over: { typed: "x", saving: true }, save: false, picker: false, area: true },
    { label: "outdated", over: { opened: file("a.md"), outdated: true, typed: "x" }, save: false, picker: false, area: true },
    { label: "outdated, untouched", over: { opened: file("a.md"), outdated: true }, save: false, picker: false, area: true },
    { label: "an opened image", over: { opened: file("p.png", 1, "f1", "image") }, save: false, picker: true, area: false },
  ])("$label: save $save, picker $picker, text area $area", ({ over, save, picker, area }) => {
    const e = facts(over);
    expect(canSave(e)).toBe(save);
    expect(showsUploadPicker(e)).toBe(picker);
    expect(showsTextArea(e, true)).toBe(area);
  });

  it("turns save failures into the sheet's texts", () => {
    expect(saveErrorText(new ApiError(409, "A newer version exists."))).toBe(CONFLICT_TEXT);
    expect(saveErrorText(new ApiError(400, "Choose a PNG or JPEG image."))).toBe("Choose a PNG or JPEG image.");
    expect(saveErrorText(new Error("Choose a nonempty UTF-8 file up to 128 KB."))).toBe("Choose a nonempty UTF-8 file up to 128 KB.");
    expect(saveErrorText("odd")).toBe("Please try again.");
  });

  it("refuses 200 KiB of text before sending and sends typed text as a text file", async () => {
    server.handle(() => ({ status: 201, body: { data: {} } }));
    const big = saveBody({ typed: "a".repeat(200 * 1024), chosen: null });
    expect(big.kind).toBe("text");
    await expect(saveVersion("t1", "big.md", 0, big.kind, big.file)).rejects.toThrow("Choose a nonempty UTF-8 file up to 128 KB.");
    expect(server.requests).toHaveLength(0);
    const small = saveBody({ typed: "# Brief ✓", chosen: null });
    await saveVersion("t1", "design/brief.md", 2, small.kind, small.file);
    expect(server.requests[0]?.url).toBe("/api/workspace?team=t1&path=design%2Fbrief.md&base=2&kind=text");
    expect(server.requests[0]?.body.toString("utf8")).toBe("# Brief ✓");
  });

  it("reads file records and skips malformed ones", () => {
    const data = [file("a.md"), { id: 1, path: "x" }, { ...file("b"), kind: "video" }, { ...file("c"), version: 0 }, null];
    expect(toWorkspaceFiles(data).map((f) => f.path)).toEqual(["a.md"]);
    expect(() => toWorkspaceFiles({ data: [] })).toThrow();
  });
});
