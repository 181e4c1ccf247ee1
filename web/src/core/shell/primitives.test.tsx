import { act, cleanup, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Avatar } from "./Avatar";
import { useCopyWithFeedback } from "./copyWithFeedback";
import { SheetDialog } from "./SheetDialog";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("SheetDialog", () => {
  it("is a modal labelled by its title; Escape, Close and the backdrop call close, a click inside does not", () => {
    const close = vi.fn();
    render(
      <SheetDialog title="Workspaces" close={close}>
        <p>inside</p>
      </SheetDialog>,
    );
    const dialog = screen.getByRole("dialog", { name: "Workspaces" });
    expect(dialog).toHaveAttribute("open");
    expect(screen.getByRole("heading", { level: 2, name: "Workspaces" })).toBeInTheDocument();
    fireEvent.click(screen.getByText("inside"));
    expect(close).not.toHaveBeenCalled();
    fireEvent.keyDown(dialog, { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    fireEvent.click(dialog);
    expect(close).toHaveBeenCalledTimes(3);
  });
});

describe("Avatar", () => {
  const upload = "/uploads/posts/u1/0123abcd-0000-4000-8000-00000000000a.png";
  it("shows an upload image, falls back to initials after it fails, and never loads other addresses", () => {
    const { rerender } = render(<Avatar name="Ada Lovelace" avatar={upload} size={40} />);
    const img = screen.getByRole("img", { name: "Ada Lovelace" });
    expect(img.tagName).toBe("IMG");
    expect(img).toHaveAttribute("src", upload);
    fireEvent.error(img);
    expect(screen.getByRole("img", { name: "Ada Lovelace" }).textContent).toBe("AL");
    // The failure sticks to that address from then on.
    rerender(<Avatar name="Ada Lovelace" avatar={upload} size={41} />);
    expect(screen.getByRole("img", { name: "Ada Lovelace" }).tagName).toBe("SPAN");
    cleanup();
    render(<Avatar name="Bo Chen" avatar="https://evil.test/a.png" />);
    const initials = screen.getByRole("img", { name: "Bo Chen" });
    expect(initials.tagName).toBe("SPAN");
    expect(initials.textContent).toBe("BC");
    expect(document.querySelector("img")).toBeNull();
  });

  it("tints the bot picture and shows an emoji avatar at 0.8 × size", () => {
    render(
      <>
        <Avatar name="Mint" bot avatar="mint" size={50} />
        <Avatar name="Fox" bot avatar="🦊" size={50} />
      </>,
    );
    expect(screen.getByRole("img", { name: "Mint" }).style.filter).toBe("hue-rotate(-90deg)");
    const fox = screen.getByRole("img", { name: "Fox" });
    expect(fox.textContent).toBe("🦊");
    expect(fox.style.fontSize).toBe("40px");
  });
});

describe("copyWithFeedback", () => {
  it("reports Copied, or Copy unavailable when the clipboard refuses, for 1.8 s", async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const { result } = renderHook(() => useCopyWithFeedback());
    await act(() => result.current.copy("hello"));
    expect(writeText).toHaveBeenCalledWith("hello");
    expect(result.current.result).toBe("Copied");
    act(() => vi.advanceTimersByTime(1799));
    expect(result.current.result).toBe("Copied");
    act(() => vi.advanceTimersByTime(1));
    expect(result.current.result).toBe("");
    writeText.mockRejectedValueOnce(new Error("denied"));
    await act(() => result.current.copy("again"));
    expect(result.current.result).toBe("Copy unavailable");
  });
});
