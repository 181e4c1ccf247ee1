import { describe, expect, it } from "vitest";
import { checkSignInLocation, keyFormBody } from "./aiConnections";
import { ALERTS_REFUSED, alertsShownOn, setAlerts, type AlertEnvironment } from "./alertSetting";
import { canDeleteAccount } from "./deleteAccount";

function env(permission: string, grant: string) {
  const stored = new Map<string, string>();
  let announced = 0;
  let asked = 0;
  const notifications = {
    permission,
    requestPermission: async () => {
      asked += 1;
      notifications.permission = grant;
      return grant;
    },
  };
  const e: AlertEnvironment = {
    notifications,
    storage: { getItem: (k) => stored.get(k) ?? null, setItem: (k, v) => void stored.set(k, v) },
    announce: () => void (announced += 1),
  };
  return { e, stored, announced: () => announced, asked: () => asked };
}

describe("message alerts", () => {
  it.each([
    ["default", "denied"],
    ["denied", "denied"],
    ["default", "default"],
  ])("permission %s then %s: refused, nothing stored or announced", async (before, after) => {
    const t = env(before, after);
    expect(await setAlerts(true, "u1", t.e)).toBe(ALERTS_REFUSED);
    expect(t.stored.size).toBe(0);
    expect(t.announced()).toBe(0);
    expect(alertsShownOn("u1", t.e)).toBe(false);
  });

  it("asks once, stores yes and tells the shell; turning off stores no without asking", async () => {
    const t = env("default", "granted");
    expect(await setAlerts(true, "u1", t.e)).toBeNull();
    expect(t.stored.get("kestrelvane.alerts.u1")).toBe("yes");
    expect(alertsShownOn("u1", t.e)).toBe(true);
    expect(await setAlerts(false, "u1", t.e)).toBeNull();
    expect(t.stored.get("kestrelvane.alerts.u1")).toBe("no");
    expect([t.asked(), t.announced()]).toEqual([1, 2]);
  });

  it("is off when stored yes but permission was taken back, and refused when storage fails", async () => {
    const t = env("denied", "denied");
    t.stored.set("kestrelvane.alerts.u1", "yes");
    expect(alertsShownOn("u1", t.e)).toBe(false);
    const broken = env("granted", "granted");
    broken.e.storage = { getItem: () => null, setItem: () => { throw new Error("quota"); } };
    expect(await setAlerts(true, "u1", broken.e)).toBe(ALERTS_REFUSED);
    expect(broken.announced()).toBe(0);
    expect(await setAlerts(true, "u1", { ...t.e, notifications: undefined })).toBe(ALERTS_REFUSED);
  });
});

describe("account deletion", () => {
  it.each([
    ["alex@example.test", false, true],
    ["Alex@example.test", false, false],
    ["alex@example.test ", false, false],
    ["alex@example.tes", false, false],
    ["alex@example.test", true, false],
  ])("typed %j while running=%s: enabled %s", (typed, running, enabled) => {
    expect(canDeleteAccount(typed, "alex@example.test", running)).toBe(enabled);
  });
});

describe("AI connections", () => {
  it("saves the trimmed key and model, null when the model is blank", () => {
    expect(keyFormBody("openai", "  ", " sk-1 ")).toEqual({ provider: "openai", model: null, api_key: "sk-1", save_only: true });
    expect(keyFormBody("google", " gemini-2.5 ", "k")).toMatchObject({ model: "gemini-2.5" });
  });

  it.each([
    ["https://auth.openai.com/oauth/authorize?state=x", true],
    ["https://auth.openai.com.evil.test/oauth", false],
    ["https://evil.test/?u=https://auth.openai.com", false],
    ["http://auth.openai.com/oauth", false],
    ["https://user:pw@auth.openai.com/oauth", false],
    ["javascript:alert(1)", false],
    ["not a url", false],
    [42, false],
  ])("sign-in location %j accepted: %s", (url, ok) => {
    const check = () => checkSignInLocation(url, "https://auth.openai.com");
    if (ok) expect(check()).toBe(url);
    else expect(check).toThrow("Invalid sign-in location.");
  });
});
