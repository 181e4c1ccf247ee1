// The "Message alerts" switch: what it shows and what turning it on or off does. The shell's
// alert logic reads the same storage entry and listens for the same window event.
import { ALERTS_EVENT, alertsKey } from "../../core/shell/alerts";

export const ALERTS_UNAVAILABLE = "System alerts are unavailable on this device. Unread counts appear in Messages.";
export const ALERTS_REFUSED = "Allow notifications in your device settings to enable alerts.";

export interface NotificationLike {
  permission: string;
  requestPermission: () => Promise<string>;
}

export interface AlertEnvironment {
  notifications: NotificationLike | undefined;
  storage: Pick<Storage, "getItem" | "setItem"> | undefined;
  announce: () => void;
}

export function browserAlertEnvironment(): AlertEnvironment {
  let storage: AlertEnvironment["storage"];
  try {
    storage = globalThis.localStorage;
  } catch {
    storage = undefined;
  }
  return {
    notifications: typeof Notification === "undefined" ? undefined : (Notification as unknown as NotificationLike),
    storage,
    announce: () => globalThis.dispatchEvent(new Event(ALERTS_EVENT)),
  };
}

/** On: the stored value is "yes" and notifications are granted. */
export function alertsShownOn(userId: string, env: AlertEnvironment): boolean {
  if (!env.notifications || env.notifications.permission !== "granted") return false;
  try {
    return env.storage?.getItem(alertsKey(userId)) === "yes";
  } catch {
    return false;
  }
}

/** Turns alerts on or off; the error text when that could not be done (nothing changed then). */
export async function setAlerts(on: boolean, userId: string, env: AlertEnvironment): Promise<string | null> {
  try {
    if (!env.notifications || !env.storage) return ALERTS_REFUSED;
    if (on) {
      const permission =
        env.notifications.permission === "granted" ? "granted" : await env.notifications.requestPermission();
      if (permission !== "granted") return ALERTS_REFUSED;
    }
    env.storage.setItem(alertsKey(userId), on ? "yes" : "no");
    env.announce();
    return null;
  } catch {
    return ALERTS_REFUSED;
  }
}
