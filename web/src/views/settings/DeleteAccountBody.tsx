import { useMutation } from "@tanstack/react-query";
import { useId, useState } from "react";
import { canDeleteAccount } from "./deleteAccount";
import { messageOf } from "./errors";
import { settingsApi } from "./settingsApi";

/** The content of "Delete account": typing the e-mail exactly enables the button. */
export function DeleteAccountBody({ email, signedOut }: { email: string; signedOut: () => void }) {
  const id = useId();
  const [typed, setTyped] = useState("");
  const remove = useMutation({ mutationFn: settingsApi.deleteAccount, onSuccess: () => signedOut() });
  return (
    <form
      className="delete-account"
      onSubmit={(e) => {
        e.preventDefault();
        if (canDeleteAccount(typed, email, remove.isPending)) remove.mutate();
      }}
    >
      <p className="settings-note">This permanently deletes your personal account and data. Shared team history remains.</p>
      <label className="field-label" htmlFor={id}>
        Type {email} to confirm
      </label>
      <input id={id} className="field" value={typed} autoComplete="off" spellCheck={false} onChange={(e) => setTyped(e.target.value)} />
      <button type="submit" className="button danger" disabled={!canDeleteAccount(typed, email, remove.isPending)}>
        Permanently delete account
      </button>
      {remove.isError && (
        <p className="settings-error" role="alert">
          {messageOf(remove.error)}
        </p>
      )}
    </form>
  );
}
