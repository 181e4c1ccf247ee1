import { describe, expect, it } from "vitest";
import {
  ADDRESS_ERROR, checkGitHubToken, connectorBody, counterText, personaChanges, personaFields, repetitionText, scheduleLine, TOKEN_ERROR,
} from "./powersRules";

describe("bot powers rules", () => {
  it.each([
    [1440, "Repeats every day"],
    [2880, "Repeats every 2 days"],
    [120, "Repeats every 2 hours"],
    [60, "Repeats every hour"],
    [90, "Repeats every 90 minutes"],
    [1, "Repeats every minute"],
    [0, "Runs once"],
    [null, "Runs once"],
  ])("repetition of %j minutes", (minutes, text) => {
    expect(repetitionText(minutes)).toBe(text);
  });

  it("joins a schedule's state, repetition and run count", () => {
    expect(scheduleLine({ id: "s", title: "t", status: "failed", repeat_minutes: 60, run_count: 1 })).toBe("Failed · Repeats every hour · Ran 1 time");
    expect(scheduleLine({ id: "s", title: "t", status: "done", run_count: 3 })).toBe("Finished · Runs once · Ran 3 times");
  });

  it("sends only changed persona fields, trimming name and role, and null for blank instructions", () => {
    const start = personaFields({ id: "b", name: "Helper", role: "Assistant", instructions: "Be kind" });
    expect(personaChanges(start, { ...start, instructions: "   " })).toEqual({ instructions: null });
    expect(personaChanges(start, { ...start, name: " Helper ", role: " Writer " })).toEqual({ role: "Writer" });
    expect(personaChanges(start, start)).toEqual({});
  });

  it.each([
    [{ name: " Tools ", url: " https://mcp.example.org/sse ", secret: "", headerName: "Authorization" }, { name: "Tools", url: "https://mcp.example.org/sse" }],
    [{ name: "T", url: "https://mcp.example.org", secret: "s3", headerName: " X-Key " }, { name: "T", url: "https://mcp.example.org/", secret: "s3", header_name: "X-Key" }],
    [{ name: "T", url: "https://mcp.example.org", secret: "s3", headerName: "  " }, { name: "T", url: "https://mcp.example.org/", secret: "s3" }],
  ])("connector body %#", (form, body) => {
    expect(connectorBody(form)).toEqual({ body });
  });

  it.each(["http://mcp.example.org", "https://user:pw@mcp.example.org", "https://u@mcp.example.org", "mcp.example.org"])(
    "refuses the address %j",
    (url) => {
      expect(connectorBody({ name: "T", url, secret: "", headerName: "" })).toEqual({ error: ADDRESS_ERROR });
    },
  );

  it("checks GitHub tokens before sending and counts with US grouping", () => {
    expect(checkGitHubToken(" github_pat_abc ")).toEqual({ token: "github_pat_abc" });
    expect(checkGitHubToken("ghp_x")).toEqual({ token: "ghp_x" });
    expect(checkGitHubToken("gho_x")).toEqual({ error: TOKEN_ERROR });
    expect(checkGitHubToken("ghp_")).toEqual({ error: TOKEN_ERROR });
    expect(counterText(1234, 8000)).toBe("1,234 / 8,000");
  });
});
