import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installHost, removeHost } from "../../test/localServer";
import { renderToStaticMarkup } from "react-dom/server";
import { mayUseGfm } from "./detect";
import { markdownTree, MessageMarkdown } from "./MessageMarkdown";

afterEach(() => {
  cleanup();
  removeHost();
});

function show(content: string): HTMLElement {
  return render(<MessageMarkdown content={content} />).container;
}

describe("MessageMarkdown safety", () => {
  it.each([
    { name: "raw HTML tags", input: "Hi <b>there</b> <i>you</i>", text: "<b>there</b>", absent: "b, i" },
    { name: "a script block", input: "<script>alert(1)</script>", text: "<script>alert(1)</script>", absent: "script" },
    { name: "an image tag with a handler", input: 'x <img src="x" onerror="alert(1)">', text: '<img src="x" onerror="alert(1)">', absent: "img" },
    { name: "an iframe", input: '<iframe src="https://evil.test"></iframe>', text: "<iframe", absent: "iframe" },
    { name: "a javascript: link", input: "[click](javascript:alert(1))", text: "click", absent: "a, button" },
    { name: "a data: link", input: "[open](data:text/html,<b>x</b>)", text: "open", absent: "a, button" },
    { name: "a plain http link", input: "[site](http://example.test)", text: "site", absent: "a, button" },
    { name: "a link with a user name", input: "[bank](https://me@bank.test)", text: "bank", absent: "a, button" },
    { name: "a remote image", input: "![tracking pixel](https://evil.test/p.png)", text: "tracking pixel", absent: "img" },
    { name: "an image without alt text", input: "![](https://evil.test/p.png)", text: "Image", absent: "img" },
    { name: "a literal autolink over http", input: "see www.example.test now", text: "www.example.test", absent: "a, button" },
  ])("renders $name inertly", ({ input, text, absent }) => {
    const root = show(input);
    expect(root.textContent).toContain(text);
    expect(root.querySelector(absent)).toBeNull();
    expect(root.querySelector("a")).toBeNull();
  });

  it("keeps nested code fences inside one code block", () => {
    const root = show("````md\n```js\nalert(1)\n```\n````");
    const blocks = root.querySelectorAll("pre");
    expect(blocks).toHaveLength(1);
    expect(blocks[0]?.textContent).toBe("```js\nalert(1)\n```");
    expect(root.querySelector(".thread-code-label")?.textContent).toBe("md");
  });

  it("cleans ANSI colours and shows hidden direction characters in code", () => {
    const root = show("```\n\u001b[31mred\u001b[0m\tdone \u202eevil\n```");
    expect(root.querySelector("pre")?.textContent).toBe("red\tdone \\u202eevil");
    expect(root.querySelector(".thread-code-label")?.textContent).toBe("Code");
  });

  it("turns HTML code tags into code and keeps other tags literal", () => {
    const inline = show("Run <code>npm **ci**</code> then <b>go</b>");
    expect(inline.querySelector("code")?.textContent).toBe("npm **ci**");
    expect(inline.querySelector("strong, b")).toBeNull();
    expect(inline.textContent).toContain("<b>go</b>");
    cleanup();
    const block = show("<code>\nline one\nline two\n</code>");
    expect(block.querySelector("pre")?.textContent).toBe("line one\nline two");
    cleanup();
    const pre = show("<pre><code>a < b</code></pre>");
    expect(pre.querySelector("pre")?.textContent).toBe("a < b");
  });

  it("shows plain text for a single word and Markdown for two sentences, with hard breaks", () => {
    expect(show("hello").querySelector(".thread-plain")?.textContent).toBe("hello");
    cleanup();
    const rich = show("First one. Second *one*\nnext line");
    expect(rich.querySelector(".thread-rich em")?.textContent).toBe("one");
    expect(rich.querySelector(".thread-rich br")).not.toBeNull();
  });
});

describe("GitHub extensions", () => {
  const markup = (content: string, gfm: boolean) => renderToStaticMarkup(markdownTree(content, gfm));

  it.each([
    "**bold** and `code`, with a longer line.",
    "# Title\n\nA paragraph with *emphasis* and __strong__ snake_case words.",
    "1. one\n2. two\n\n- a\n- b",
    "> quoted\n\n---\n\nSetext\n===",
    "```js\nif (a < b) return;\n```",
    "<code>x</code> and <b>b</b>",
    "first line\nsecond line: a - b, c * d",
  ])("are skipped for a text that holds none of them, with the same result: %s", (content) => {
    expect(mayUseGfm(content)).toBe(false);
    expect(markup(content, false)).toBe(markup(content, true));
  });

  it.each([
    ["a table", "| a | b |\n| - | - |\n| 1 | 2 |"],
    ["strikethrough", "~~gone~~ now"],
    ["a task item", "- [x] done"],
    ["a footnote", "note[^1]\n\n[^1]: the foot"],
    ["an address with a scheme", "see https://example.test/a now"],
  ])("are used for %s", (_, content) => {
    expect(mayUseGfm(content)).toBe(true);
    // Each of these needs the extensions: without them it would come out differently.
    expect(markup(content, false)).not.toBe(markup(content, true));
  });

  it("are used for literal links the link rule then shows as text", () => {
    for (const content of ["see WWW.example.test now", "write to me@example.test", "mailto:me@example.test"]) {
      expect(mayUseGfm(content)).toBe(true);
    }
  });
});

describe("code blocks", () => {
  it("marks shell labels as terminal blocks and highlights them as bash", async () => {
    const root = show("```Bash\necho $HOME\n```");
    expect(root.querySelector(".thread-code.terminal")).not.toBeNull();
    await waitFor(() => expect(root.querySelector("pre code.hljs span")).not.toBeNull());
    expect(root.querySelector("pre")?.textContent).toBe("echo $HOME");
  });

  it("highlights a known language and leaves an unlabelled block plain", async () => {
    const root = show('```json\n{"a": 1}\n```\n\n```\n{"a": 1}\n```');
    const [json, plain] = [...root.querySelectorAll("pre")];
    await waitFor(() => expect(json?.querySelector("span")).not.toBeNull());
    expect(json?.textContent).toBe('{"a": 1}');
    expect(plain?.querySelector("span")).toBeNull();
  });

  it("keeps markup in highlighted code as text", async () => {
    const root = show('```xml\n<img src="x" onerror="alert(1)"><script>alert(2)</script>\n```');
    await waitFor(() => expect(root.querySelector("pre code.hljs")).not.toBeNull());
    expect(root.querySelector("pre img, pre script")).toBeNull();
    expect(root.querySelector("pre")?.textContent).toBe('<img src="x" onerror="alert(1)"><script>alert(2)</script>');
  });

  it("copies the cleaned code and toggles wrapping", async () => {
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    show("```\nx\u001b[1m y\r\n```");
    fireEvent.click(screen.getByRole("button", { name: "Copy code" }));
    await screen.findByText("Copied");
    expect(writeText).toHaveBeenCalledWith("x y");
    const wrap = screen.getByRole("button", { name: "Wrap lines" });
    expect(wrap.getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(wrap);
    expect(wrap.getAttribute("aria-pressed")).toBe("false");
  });
});

describe("links", () => {
  it("in a browser asks before opening another origin, and opens the service's own at once", () => {
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    show("[docs](https://docs.example.test/a) and [team](https://kestrelvane.app/t/1)");
    const docs = screen.getByRole("button", { name: "docs" });
    expect(docs.title).toBe("Open docs.example.test");
    fireEvent.click(docs);
    expect(confirm).toHaveBeenCalledWith("Open external link?\ndocs.example.test");
    expect(open).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "team" }));
    expect(open).toHaveBeenCalledWith("https://kestrelvane.app/t/1", "_blank", "noopener,noreferrer");
  });

  it("on the desktop copies the address and never opens it", async () => {
    installHost(() => null);
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    show("See https://example.test/x?y=1 now.");
    const link = screen.getByRole("button", { name: "https://example.test/x?y=1" });
    expect(link.title).toBe("Copy link to example.test");
    fireEvent.click(link);
    await screen.findByText("Copied");
    expect(writeText).toHaveBeenCalledWith("https://example.test/x?y=1");
    expect(open).not.toHaveBeenCalled();
  });
});
