import { useState } from "react";
import { ALERTS_UNAVAILABLE, alertsShownOn, browserAlertEnvironment, setAlerts } from "./alertSetting";

/** The content of "Notifications": the message alerts switch of this device. */
export function NotificationsBody({ userId }: { userId: string }) {
  const [env] = useState(browserAlertEnvironment);
  const [on, setOn] = useState(() => alertsShownOn(userId, env));
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  if (!env.notifications) return <p className="settings-note">{ALERTS_UNAVAILABLE}</p>;
  const toggle = async () => {
    setBusy(true);
    setError("");
    const refused = await setAlerts(!on, userId, env);
    setBusy(false);
    if (refused) setError(refused);
    else setOn(alertsShownOn(userId, env));
  };
  return (
    <div className="alerts">
      <div className="alert-switch-row">
        <span id={`alerts-${userId}`}>Message alerts</span>
        <button
          type="button"
          role="switch"
          className="alert-switch"
          aria-checked={on}
          aria-labelledby={`alerts-${userId}`}
          disabled={busy}
          onClick={() => void toggle()}
        >
          <span className="alert-switch-knob" aria-hidden="true" />
          <span className="alert-switch-text">{on ? "On" : "Off"}</span>
        </button>
      </div>
      <p className="settings-note">Get an alert when Kestrelvane is open in the background on this device.</p>
      {error && (
        <p className="settings-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
