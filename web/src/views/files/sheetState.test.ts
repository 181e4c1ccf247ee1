import { describe, expect, it } from "vitest";
import type { WorkspaceFile } from "./libraryApi";
import { initialSheet, sheetReducer, type SheetAction, type SheetState } from "./sheetState";

const v1: WorkspaceFile = { id: "f1", path: "design/brief.md", version: 1, kind: "text", bytes: 5 };
const v2: WorkspaceFile = { ...v1, id: "f2", version: 2 };
const run = (actions: SheetAction[], from: SheetState = initialSheet) => actions.reduce(sheetReducer, from);

describe("the library sheet", () => {
  it("keeps the search text and resets the rest when a file opens or the view returns", () => {
    const s = run([{ type: "search", text: "brief" }, { type: "open", file: v2 }, { type: "togglePreview" }, { type: "leave", step: { to: "list" } }]);
    expect(s).toEqual({ ...initialSheet, search: "brief" });
  });

  it.each([
    { step: { to: "list" } as const, view: "list" },
    { step: { to: "version", file: v1 } as const, view: "file" },
    { step: { to: "close" } as const, view: "list" },
  ])("asks before leaving for $step.to with typed text; discarding carries the step out", ({ step, view }) => {
    const edited = run([{ type: "open", file: v2 }, { type: "typed", text: "changed" }, { type: "leave", step }]);
    expect(edited.pending).toEqual(step);
    expect(edited.typed).toBe("changed");
    expect(run([{ type: "keepEditing" }], edited)).toMatchObject({ pending: null, typed: "changed", opened: v2 });
    const gone = run([{ type: "discard" }], edited);
    expect(gone).toMatchObject({ view, pending: null, typed: null });
  });

  it("ignores leaving while saving and keeps the typed text after a failed save", () => {
    const saving = run([{ type: "open", file: v2 }, { type: "typed", text: "mine" }, { type: "saveStarted" }]);
    expect(run([{ type: "leave", step: { to: "list" } }], saving)).toBe(saving);
    const failed = run([{ type: "saveFailed", error: "A newer version exists." }], saving);
    expect(failed).toMatchObject({ saving: false, typed: "mine", opened: v2, error: "A newer version exists." });
    expect(run([{ type: "saved" }], saving)).toMatchObject({ view: "list", typed: null });
  });

  it("names a new file after the chosen file, but never renames an opened one", () => {
    const picked = new File(["x"], "notes.CSV");
    expect(run([{ type: "newFile" }, { type: "chosen", file: picked }]).name).toBe("notes.CSV");
    expect(run([{ type: "open", file: v1 }, { type: "chosen", file: picked }]).name).toBe("design/brief.md");
    expect(run([{ type: "newFile" }, { type: "name", text: "x".repeat(300) }]).name).toHaveLength(240);
  });
});
