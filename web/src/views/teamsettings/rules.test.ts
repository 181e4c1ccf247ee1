import { describe, expect, it } from "vitest";
import { ClientRefusal } from "../work/errors";
import type { TeamMember } from "../work/members";
import { canManage, headerLine, isAdmin, memberActions, primaryDisabled, roleLabel, teamRequest, type PrimaryState, type TeamRecord } from "./rules";

const team: TeamRecord = { id: "t1", name: "Riverside Studio", owner_id: "owner", invite_code: "abc" };
const member = (id: string, role = "member", name = id): TeamMember => ({ id, role, name, avatar: null });
const owner = member("owner", "leader", "Olive");
const admin = member("admin", "leader", "Ada");
const plain = member("plain", "member", "Pat");
const members = [owner, admin, plain];

describe("who may do what", () => {
  it("finds admins by role in an open team and by is_admin in a closed one", () => {
    expect(isAdmin(team, members, "admin")).toBe(true);
    expect(isAdmin(team, members, "plain")).toBe(false);
    expect(isAdmin({ ...team, is_closed: true, is_admin: true }, [], "plain")).toBe(true);
    expect(isAdmin({ ...team, is_closed: true }, members, "admin")).toBe(false);
  });

  it("never opens the owner's row or the user's own", () => {
    expect(canManage(team, owner, "admin", true)).toBe(false);
    expect(canManage(team, admin, "admin", true)).toBe(false);
    expect(canManage(team, plain, "admin", true)).toBe(true);
    expect(canManage(team, plain, "plain", false)).toBe(false);
  });

  it("offers Transfer ownership to the owner only", () => {
    expect(memberActions(team, plain, "owner")).toEqual(["promote", "transfer", "remove"]);
    expect(memberActions(team, admin, "owner")).toEqual(["demote", "transfer", "remove"]);
    expect(memberActions(team, plain, "admin")).toEqual(["promote", "remove"]);
  });

  it("labels roles and the header line", () => {
    expect(members.map((m) => roleLabel(team, m))).toEqual(["Owner", "Admin", "Member"]);
    expect(headerLine(team)).toBe("Shared workspace");
    expect(headerLine({ ...team, description: "Our studio" })).toBe("Our studio");
    expect(headerLine({ ...team, description: "Our studio", is_closed: true })).toBe("Closed");
  });
});

describe("the primary button", () => {
  const base: PrimaryState = { action: "delete", team, userId: "owner", sending: false, typedName: "", renameName: "x", member: undefined };
  it.each([
    ["delete with the exact name", { typedName: "Riverside Studio" }, false],
    ["delete with another letter case", { typedName: "riverside studio" }, true],
    ["delete with a trailing space", { typedName: "Riverside Studio " }, true],
    ["anything while sending", { typedName: "Riverside Studio", sending: true }, true],
    ["promote a member still listed", { action: "promote", member: plain }, false],
    ["promote a member who left", { action: "promote", member: undefined }, true],
    ["remove the owner", { action: "remove", member: owner }, true],
    ["transfer as the owner", { action: "transfer", member: plain }, false],
    ["transfer as an admin", { action: "transfer", member: plain, userId: "admin" }, true],
    ["rename with a blank name", { action: "rename", renameName: "  " }, true],
    ["close", { action: "close" }, false],
  ] as const)("%s → disabled %s", (_what, change, disabled) => {
    expect(primaryDisabled({ ...base, ...change } as PrimaryState)).toBe(disabled);
  });
});

describe("requests", () => {
  it.each([
    ["rename", { name: " New name ", description: "   " }, { path: "/api/teams/t1", method: "PATCH", body: { name: "New name", description: null } }],
    ["rename", { name: "N", description: " Hi " }, { path: "/api/teams/t1", method: "PATCH", body: { name: "N", description: "Hi" } }],
    ["close", {}, { path: "/api/teams/t1", method: "PATCH", body: { is_closed: true } }],
    ["reopen", {}, { path: "/api/teams/t1", method: "PATCH", body: { is_closed: false } }],
    ["transfer", { memberId: "plain" }, { path: "/api/teams/t1", method: "PATCH", body: { owner_id: "plain" } }],
    ["delete", { typedName: "Riverside Studio" }, { path: "/api/teams/t1", method: "DELETE", body: { confirm_name: "Riverside Studio" } }],
    ["promote", { memberId: "a/b" }, { path: "/api/teams/t1/members/a%2Fb", method: "PATCH", body: { role: "leader" } }],
    ["demote", { memberId: "admin" }, { path: "/api/teams/t1/members/admin", method: "PATCH", body: { role: "member" } }],
    ["remove", { memberId: "plain" }, { path: "/api/teams/t1/members/plain", method: "DELETE" }],
  ] as const)("%s %j", (action, input, request) => {
    expect(teamRequest(team, action, input)).toEqual(request);
  });

  it("refuses a personal team and a mistyped name before sending", () => {
    expect(() => teamRequest({ ...team, is_personal: true }, "close")).toThrow(new ClientRefusal("Choose a shared team."));
    expect(() => teamRequest(team, "delete", { typedName: "Riverside" })).toThrow("Enter the exact team name.");
  });
});
