import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installHost, type Recorded, type Reply, useLocalServer } from "../../test/localServer";
import { App } from "./App";

const server = useLocalServer();

const user = { id: "u1", email: "ada@example.test", name: "Ada Lovelace" };
const inbox = { personal: { id: "p1" }, agents: [], conversations: [], contacts: [], blocked_ids: [] };

/** A small stand-in service: signed out until a sign-in with the right password. */
function service(overrides: (r: Recorded) => Reply | Promise<Reply> | undefined = () => undefined) {
  let signedIn = false;
  server.handle((r) => {
    const custom = overrides(r);
    if (custom) return custom;
    switch (r.url) {
      case "/api/auth/get-session":
        return { body: signedIn ? { user } : { user: null } };
      case "/api/auth/sign-in/email": {
        const { password } = JSON.parse(r.body.toString()) as { password: string };
        if (password !== "correct horse") return { status: 401, body: { error: "Invalid email or password." } };
        signedIn = true;
        return { body: { user } };
      }
      case "/api/auth/sign-out":
        signedIn = false;
        return { body: { ok: true } };
      case "/api/inbox":
        return signedIn ? { body: { data: inbox } } : { status: 401, body: { error: "Sign in first." } };
      case "/api/teams":
        return { body: { data: [] } };
      default:
        return { status: 404, body: { error: "No route" } };
    }
  });
}

async function signIn(password: string) {
  fireEvent.change(await screen.findByLabelText("Email"), { target: { value: " ada@example.test " } });
  fireEvent.change(screen.getByLabelText("Password"), { target: { value: password } });
  fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
}

describe("start-up and sign-in", () => {
  it("checks the account, signs in and shows the shell; a wrong password shows the service's text", async () => {
    service();
    render(<App />);
    expect(screen.getByText("Opening Messages…")).toBeInTheDocument();
    await screen.findByText("Sign in to Messages");
    expect(screen.getByRole("link", { name: "Forgot password?" })).toHaveAttribute("href", "/forgot-password");

    await signIn("wrong");
    expect(await screen.findByRole("alert")).toHaveTextContent("Invalid email or password.");
    expect(screen.getByLabelText("Password")).toHaveValue("");

    await signIn("correct horse");
    await screen.findByRole("heading", { name: "Messages", level: 1 });
    expect(screen.getAllByRole("navigation", { name: "Main" })).toHaveLength(1);
    const signInBody = server.requests.filter((r) => r.url === "/api/auth/sign-in/email").at(-1);
    expect(JSON.parse(signInBody!.body.toString())).toEqual({ email: "ada@example.test", password: "correct horse" });
  });

  it("shows “Please wait…” and ignores a second submit while a sign-in runs", async () => {
    let release: (() => void) | undefined;
    const held = new Promise<void>((resolve) => (release = resolve));
    service((r) => (r.url === "/api/auth/sign-in/email" ? held.then(() => ({ status: 401, body: { message: "Nope." } })) : undefined));
    render(<App />);
    await signIn("x");
    const button = await screen.findByRole("button", { name: "Please wait…" });
    expect(button).toBeDisabled();
    expect(screen.getByRole("button", { name: "Create account" })).toBeDisabled();
    fireEvent.submit(button.closest("form")!);
    release?.();
    expect(await screen.findByRole("alert")).toHaveTextContent("Nope.");
    expect(server.requests.filter((r) => r.url === "/api/auth/sign-in/email")).toHaveLength(1);
  });

  it("switches to sign-up, sends the trimmed name and clears the previous error", async () => {
    service((r) =>
      r.url === "/api/auth/sign-up/email" ? { status: 422, body: { error: "An account with this email already exists." } } : undefined,
    );
    render(<App />);
    await signIn("wrong");
    await screen.findByRole("alert");
    fireEvent.click(screen.getByRole("button", { name: "Create account" }));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("Create your personal account")).toBeInTheDocument();
    expect(screen.getByLabelText("Password")).toHaveAttribute("minlength", "8");
    expect(screen.getByLabelText("Password")).toHaveAttribute("autocomplete", "new-password");
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "  Ada  " } });
    fireEvent.change(screen.getByLabelText("Email"), { target: { value: "ada@example.test" } });
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: "longenough" } });
    fireEvent.click(screen.getByRole("button", { name: "Create account" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("An account with this email already exists.");
    const body = server.requests.find((r) => r.url === "/api/auth/sign-up/email")!.body.toString();
    expect(JSON.parse(body)).toEqual({ email: "ada@example.test", password: "longenough", name: "Ada" });
  });

  it("says the service is unreachable for a failure that is not the service's answer", async () => {
    installHost((_c, args) => {
      if (args.path === "/api/auth/get-session") return { status: 200, data: null };
      throw "Could not reach Kestrelvane.";
    });
    render(<App />);
    // The desktop shows no password reset link.
    await screen.findByText("Sign in to Messages");
    expect(screen.queryByText("Forgot password?")).toBeNull();
    await signIn("x");
    expect(await screen.findByRole("alert")).toHaveTextContent("Couldn’t reach Kestrelvane. Check your connection.");
  });

  it("offers Retry when the account check fails twice", async () => {
    let calls = 0;
    server.handle((r) => {
      if (r.url !== "/api/auth/get-session") return { status: 404, body: {} };
      calls += 1;
      return calls <= 2 ? { status: 503, body: { error: "Down" } } : { body: { user: null } };
    });
    render(<App />);
    const retry = await screen.findByRole("button", { name: "Retry" }, { timeout: 5000 });
    expect(screen.getByText("Couldn’t check your account.")).toBeInTheDocument();
    expect(calls).toBe(2);
    fireEvent.click(retry);
    await screen.findByText("Sign in to Messages");
  });
});

describe("signed in", () => {
  it("signs out locally when a later inbox poll answers 401", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      let expired = false;
      service((r) => {
        if (r.url === "/api/auth/get-session") return { body: expired ? { user: null } : { user } };
        if (r.url === "/api/inbox") return expired ? { status: 401, body: { error: "Session expired." } } : { body: { data: inbox } };
        return undefined;
      });
      render(<App />);
      await screen.findByRole("heading", { name: "Messages", level: 1 });
      expired = true;
      await act(async () => {
        await vi.advanceTimersByTimeAsync(15_500);
      });
      await screen.findByText("Sign in to Messages");
    } finally {
      vi.useRealTimers();
    }
  });

  it("shows “Can’t load Messages.” with Retry and Sign out when the first inbox load fails", async () => {
    let inboxCalls = 0;
    service((r) => {
      if (r.url === "/api/auth/get-session") return { body: { user } };
      if (r.url === "/api/inbox") {
        inboxCalls += 1;
        return inboxCalls === 1 ? { status: 500, body: { error: "Broken" } } : { body: { data: inbox } };
      }
      return undefined;
    });
    render(<App />);
    await screen.findByText("Can’t load Messages.");
    expect(screen.getByRole("button", { name: "Sign out" })).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await screen.findByRole("heading", { name: "Messages", level: 1 });
    expect(screen.getByText("Start a conversation")).toBeInTheDocument();
  });

  it.each([
    { setting: "browser", desktop: false, shown: "Sign out failed. Try again." },
    { setting: "desktop", desktop: true, shown: "Sign in to Messages" },
  ])("a failed sign-out in the $setting shows “$shown”", async ({ desktop, shown }) => {
    const answer = (path: string) =>
      path === "/api/auth/get-session" ? { user } : path === "/api/inbox" ? { data: inbox } : path === "/api/teams" ? { data: [] } : null;
    if (desktop) {
      installHost((_c, args) => {
        if (args.path === "/api/auth/sign-out") throw "Could not reach Kestrelvane.";
        return { status: 200, data: answer(String(args.path)) };
      });
    } else {
      service((r) => (r.url === "/api/auth/sign-out" ? { status: 500, body: { error: "Broken" } } : r.url === "/api/auth/get-session" ? { body: { user } } : r.url === "/api/inbox" ? { body: { data: inbox } } : undefined));
    }
    render(<App />);
    fireEvent.click(await screen.findByRole("button", { name: "My profile" }));
    // The settings view is its own chunk, loaded on first opening.
    fireEvent.click(await screen.findByRole("button", { name: "Sign out" }, { timeout: 10_000 }));
    expect(await screen.findByText(shown)).toBeInTheDocument();
  });

  it("notifies once about new messages while the page is hidden and alerts are on", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const shown: Array<{ title: string; options: NotificationOptions | undefined }> = [];
    // The platform's notification facility, standing in for the system's.
    class RecordingNotification {
      static permission = "granted";
      constructor(title: string, options?: NotificationOptions) {
        shown.push({ title, options });
      }
    }
    vi.stubGlobal("Notification", RecordingNotification);
    const hidden = vi.spyOn(document, "hidden", "get").mockReturnValue(true);
    let last = "m1";
    const conversations = () => [
      {
        id: "c1",
        team_id: "direct_u1_u2",
        type: "dm",
        participants: [{ user_id: "u1" }, { user_id: "u2", profile: { name: "Bo" } }],
        unread_count: 1,
        last_message: { id: last, sender_id: "u2", content: "hi", created_at: "2026-01-01T00:00:00Z" },
      },
    ];
    service((r) => (r.url === "/api/auth/get-session" ? { body: { user } } : r.url === "/api/inbox" ? { body: { data: { ...inbox, conversations: conversations() } } } : undefined));
    const polls = () => server.requests.filter((r) => r.url === "/api/inbox").length;
    // One inbox poll, and its answer applied.
    const poll = async () => {
      const before = polls();
      await act(async () => {
        await vi.advanceTimersByTimeAsync(15_500);
      });
      await waitFor(() => expect(polls()).toBe(before + 1));
      await act(() => new Promise((resolve) => setTimeout(resolve, 100)));
    };
    try {
      render(<App />);
      await screen.findByRole("heading", { name: "Messages", level: 1 });
      // Alerts are off: a new message shows nothing.
      last = "m2";
      await poll();
      expect(shown).toEqual([]);
      // Settings turns them on and tells the shell.
      localStorage.setItem("kestrelvane.alerts.u1", "yes");
      act(() => {
        window.dispatchEvent(new Event("kestrelvane-alerts"));
      });
      last = "m3";
      await poll();
      expect(shown).toEqual([{ title: "Kestrelvane", options: { body: "You have new messages.", tag: "kestrelvane" } }]);
      // The same list again shows nothing more.
      await poll();
      expect(shown).toHaveLength(1);
    } finally {
      hidden.mockRestore();
      vi.unstubAllGlobals();
      localStorage.removeItem("kestrelvane.alerts.u1");
      vi.useRealTimers();
    }
  });

  it("opens Settings for computer setup and takes the parameters out of the address", async () => {
    service((r) => (r.url === "/api/auth/get-session" ? { body: { user } } : r.url === "/api/inbox" ? { body: { data: inbox } } : undefined));
    window.history.replaceState(null, "", "/?bridge_code=ABCD1234&x=1");
    try {
      render(<App />);
      const dialog = await screen.findByRole("dialog", { name: "Settings" });
      expect(window.location.search).toBe("?x=1");
      expect(dialog).toBeInTheDocument();
      fireEvent.keyDown(dialog, { key: "Escape" });
      await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    } finally {
      window.history.replaceState(null, "", "/");
    }
  });
});
