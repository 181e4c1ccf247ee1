import { afterEach, describe, expect, it, vi } from "vitest";
import { installHost, removeHost } from "../../test/localServer";
import { DEFAULT_SERVICE_ORIGIN, serviceOriginSetting } from "./settings";

describe("the service origin setting", () => {
  afterEach(() => {
    removeHost();
    vi.unstubAllEnvs();
    vi.resetModules();
  });

  it.each([
    [undefined, DEFAULT_SERVICE_ORIGIN],
    ["", DEFAULT_SERVICE_ORIGIN],
    ["https://localhost:8443", "https://localhost:8443"],
    ["https://dev.kestrelvane.test", "https://dev.kestrelvane.test"],
    ["http://localhost:8443", DEFAULT_SERVICE_ORIGIN],
    ["https://localhost:8443/", DEFAULT_SERVICE_ORIGIN],
    ["https://user@localhost", DEFAULT_SERVICE_ORIGIN],
    ["javascript:alert(1)", DEFAULT_SERVICE_ORIGIN],
  ])("%s gives %s", (value, origin) => {
    expect(serviceOriginSetting(value)).toBe(origin);
  });

  it("makes a development build load desktop uploads from the development service", async () => {
    vi.stubEnv("VITE_SERVICE_ORIGIN", "https://localhost:8443");
    vi.resetModules();
    const { uploadOrigin } = await import("./uploads");
    expect(uploadOrigin()).toBe("");
    installHost(() => null);
    expect(uploadOrigin()).toBe("https://localhost:8443");
  });
});
