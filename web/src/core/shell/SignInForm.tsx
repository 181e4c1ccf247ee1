import { useQueryClient } from "@tanstack/react-query";
import { useRef, useState, type FormEvent } from "react";
import { isApiError, isDesktop, queryKeys, ServiceApi } from "../api";
import { Avatar } from "./Avatar";

type Mode = "signIn" | "signUp";

/** Sign-in and sign-up; a success puts the user into the session cell, which opens the app. */
export function SignInForm() {
  const root = useQueryClient();
  const [mode, setMode] = useState<Mode>("signIn");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const running = useRef(false);
  const signUp = mode === "signUp";

  async function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    if (running.current) return;
    const form = event.currentTarget;
    const fields = new FormData(form);
    const email = String(fields.get("email") ?? "");
    const password = String(fields.get("password") ?? "");
    const name = signUp ? String(fields.get("name") ?? "").trim() : undefined;
    running.current = true;
    setBusy(true);
    setError("");
    const call = ServiceApi.login(email, password, name);
    // The password leaves the form as soon as the call has started.
    const passwordField = form.elements.namedItem("password");
    if (passwordField instanceof HTMLInputElement) passwordField.value = "";
    fields.delete("password");
    try {
      const user = await call;
      root.setQueryData(queryKeys.session(), user);
    } catch (failure) {
      setError(isApiError(failure) ? failure.message : "Couldn’t reach Kestrelvane. Check your connection.");
    } finally {
      running.current = false;
      setBusy(false);
    }
  }

  function switchMode() {
    setMode(signUp ? "signIn" : "signUp");
    setError("");
  }

  return (
    <main className="sign-in">
      <form className="sign-in-card" onSubmit={submit} noValidate={false}>
        <Avatar name="Kestrelvane" bot size={86} />
        <h1 className="brand-heading">Kestrelvane</h1>
        <p className="sign-in-line">{signUp ? "Create your personal account" : "Sign in to Messages"}</p>
        {signUp && (
          <label className="field">
            <span>Name</span>
            <input name="name" type="text" required maxLength={100} pattern=".*\S.*" autoComplete="name" />
          </label>
        )}
        <label className="field">
          <span>Email</span>
          <input name="email" type="email" required placeholder="you@example.com" autoComplete="email" />
        </label>
        <label className="field">
          <span>Password</span>
          <input
            name="password"
            type="password"
            required
            minLength={signUp ? 8 : undefined}
            autoComplete={signUp ? "new-password" : "current-password"}
          />
        </label>
        {error && (
          <p className="form-error" role="alert">
            {error}
          </p>
        )}
        <button type="submit" className="button primary" disabled={busy}>
          {busy ? "Please wait…" : signUp ? "Create account" : "Sign in"}
        </button>
        <button type="button" className="link-button" disabled={busy} onClick={switchMode}>
          {signUp ? "Back to sign in" : "Create account"}
        </button>
        {!signUp && !isDesktop() && (
          <a className="link-button" href="/forgot-password">
            Forgot password?
          </a>
        )}
      </form>
    </main>
  );
}
