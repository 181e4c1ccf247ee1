import { describe, expect, it } from "vitest";
import { installHost, useLocalServer } from "../../test/localServer";
import { encodeId } from "./paths";
import { checkUploadSize, uploadImage, uploadOrigin, uploadPathPattern, uploadWorkspaceFile, workspaceUrl } from "./uploads";

const server = useLocalServer();

const bytes = (n: number, type = "") => new Blob([new Uint8Array(n)], { type });

describe("upload helpers", () => {
  it.each([
    { size: 0, limit: undefined, error: "Choose a nonempty file up to 8 MB." },
    { size: 8 * 1024 * 1024, limit: undefined, error: null },
    { size: 8 * 1024 * 1024 + 1, limit: undefined, error: "Choose a nonempty file up to 8 MB." },
    { size: 131072, limit: 131072, error: null },
    { size: 131073, limit: 131072, error: "Choose a nonempty UTF-8 file up to 128 KB." },
    { size: 0, limit: 131072, error: "Choose a nonempty UTF-8 file up to 128 KB." },
    { size: 101, limit: 100, error: "Choose a nonempty file up to 8 MB." },
  ])("checkUploadSize($size, $limit)", ({ size, limit, error }) => {
    const run = () => checkUploadSize(bytes(size), limit);
    if (error) expect(run).toThrow(error);
    else expect(run).not.toThrow();
  });

  it("refuses other image types before sending and returns the stored url", async () => {
    server.handle(() => ({ body: { data: { url: "/uploads/posts/u1/x.png" } } }));
    await expect(uploadImage(bytes(3, "image/svg+xml"))).rejects.toThrow("Choose a JPEG, PNG, GIF or WebP image.");
    await expect(uploadImage(bytes(0, "image/png"))).rejects.toThrow("Choose a nonempty file up to 8 MB.");
    expect(server.requests).toHaveLength(0);
    await expect(uploadImage(bytes(3, "image/webp"))).resolves.toBe("/uploads/posts/u1/x.png");
    expect(server.requests[0]).toMatchObject({ method: "POST", url: "/api/uploads" });
  });

  it("uploads a workspace file with team, path, base and kind in order, text files up to 128 KB", async () => {
    server.handle(() => ({ body: { data: { version: 2 } } }));
    await expect(uploadWorkspaceFile("t1", "docs/a b.md", 4, "text", bytes(131073))).rejects.toThrow("128 KB");
    await expect(uploadWorkspaceFile("t1", "docs/a b.md", 4, "text", bytes(5))).resolves.toEqual({ version: 2 });
    expect(server.requests[0]?.url).toBe("/api/workspace?team=t1&path=docs%2Fa+b.md&base=4&kind=text");
    expect(workspaceUrl("t&1", [["file", "x"]])).toBe("/api/workspace?team=t%261&file=x");
  });

  it.each([
    ["/uploads/posts/u_1-A/0123abcd-0000-4000-8000-00000000000a.png", true],
    ["/uploads/posts/u1/0123abcd-0000-4000-8000-00000000000a.webp", true],
    ["/uploads/posts/u1/0123ABCD-0000-4000-8000-00000000000a.png", false],
    ["/uploads/posts/u1/0123abcd-0000-4000-8000-00000000000a.svg", false],
    ["https://evil.test/uploads/posts/u1/0123abcd-0000-4000-8000-00000000000a.png", false],
    ["/uploads/posts/../0123abcd-0000-4000-8000-00000000000a.png", false],
    ["/uploads/posts/u1/0123abcd-0000-4000-8000-00000000000a.png?x", false],
    ["/uploads/posts/u1/short.png", false],
  ])("upload path %s matches: %s", (path, ok) => {
    expect(uploadPathPattern.test(path)).toBe(ok);
  });

  it("loads uploads from the service origin on the desktop and the same origin in a browser", () => {
    expect(uploadOrigin()).toBe("");
    installHost(() => null);
    expect(uploadOrigin()).toMatch(/^https:\/\//);
  });

  it("encodes ids as one path component", () => {
    expect(encodeId("a/b c?d#é-_.!~*'()")).toBe("a%2Fb%20c%3Fd%23%C3%A9-_.!~*'()");
  });
});
