import { Avatar } from "./Avatar";
import type { SettingsProps } from "./slots";

/**
 * The account part of Settings, shown in the "Settings" dialog while the full settings view is
 * not part of the build: who is signed in, and signing out.
 */
export function AccountPanel({ user, signOut, signingOut, logoutError }: SettingsProps) {
  return (
    <div className="account-panel">
      <div className="account-who">
        <Avatar name={user.name} avatar={user.image ?? null} size={56} />
        <div>
          <strong>{user.name}</strong>
          <div className="account-email">{user.email}</div>
        </div>
      </div>
      <section aria-label="Account" className="account-section">
        <h3>Account</h3>
        <button type="button" className="button" disabled={signingOut} onClick={signOut}>
          Sign out
        </button>
        {logoutError && (
          <p className="form-error" role="alert">
            {logoutError}
          </p>
        )}
      </section>
    </div>
  );
}
