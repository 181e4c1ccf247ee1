import { describe, expect, it } from "vitest";
import { installCommand, installSystemFor, serviceBase } from "./installCommand";
import { normalisePairingCode } from "./pairingCode";

describe("pairing code", () => {
  it.each([
    ["abcd efgh", "ABCD-EFGH"],
    ["ABCD-EFGH", "ABCD-EFGH"],
    [" bc3d-7fgh ", "BC3D-7FGH"],
    ["ab.cd/ef_gh", "ABCD-EFGH"],
    ["abcd-efg", null],
    ["ab-cd-ef-gh-ij", null],
    ["", null],
    ["äbcd-efghi", "BCDE-FGHI"], // Ä is not A–Z: dropped
    ["abcd-efgß", null], // ß upper-cases to SS: nine remain
  ])("%j looks up %j", (typed, code) => {
    expect(normalisePairingCode(typed)).toBe(code);
  });
});

describe("install tab from the user agent", () => {
  it.each([
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36", "windows"],
    ["mozilla/5.0 (WINDOWS nt 10.0)", "windows"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) Windows", "windows"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15", "mac"],
    ["Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)", "mac"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)", "linux"],
    ["", "linux"],
  ])("%s → %s", (agent, system) => {
    expect(installSystemFor(agent)).toBe(system);
  });

  it("builds the command on the service base of each setting", () => {
    expect(installCommand("windows", serviceBase(true, "https://kestrelvane.app/", "kestrelvane://localhost"))).toBe(
      "irm https://kestrelvane.app/bridge/install.ps1 | iex",
    );
    expect(installCommand("linux", serviceBase(false, "https://kestrelvane.app", "https://127.0.0.1:8443"))).toBe(
      "curl -fsSL https://127.0.0.1:8443/bridge/install.sh | sh",
    );
    expect(installCommand("mac", "https://x.test")).toBe("curl -fsSL https://x.test/bridge/install.sh | sh");
  });
});
