import { useEffect, useState } from "react";
import { ALERTS_EVENT, alertsEnabled } from "./alerts";

/** The new-message alert setting, re-read when settings change it here or in another window. */
export function useAlertsOn(userId: string): boolean {
  const [on, setOn] = useState(() => alertsEnabled(userId));
  useEffect(() => {
    const reread = () => setOn(alertsEnabled(userId));
    reread();
    window.addEventListener(ALERTS_EVENT, reread);
    window.addEventListener("storage", reread);
    return () => {
      window.removeEventListener(ALERTS_EVENT, reread);
      window.removeEventListener("storage", reread);
    };
  }, [userId]);
  return on;
}
