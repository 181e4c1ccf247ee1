import { describe, expect, it } from "vitest";
import type { InboxRecord } from "../inbox/inboxTypes";
import { peopleList, personLine } from "./people";

const inbox: InboxRecord = {
  personal: { id: "p" },
  agents: [],
  contacts: [
    { id: "u_ann", name: "Ann Lee", username: "ann", team_ids: ["t1", "t_unknown"] },
    { id: "u_me", name: "Me" },
    { id: "u_eve", name: "Eve" },
  ],
  conversations: [
    { id: "c1", team_id: "direct_1", type: "dm", participants: [{ user_id: "u_me" }, { user_id: "u_zed", profile: { name: "Zed" } }] },
    { id: "c2", team_id: "direct_2", type: "dm", participants: [{ user_id: "u_me" }, { user_id: "u_ann", profile: { name: "Ann" } }] },
    { id: "c3", team_id: "t1", type: "dm", participants: [{ user_id: "u_me" }, { user_id: "u_bo", profile: { name: "Bo" } }] },
  ],
  blocked_ids: ["u_eve"],
};
const workspaces = [{ id: "t1", name: "Acme" }, { id: "p", name: "Personal" }];

describe("people finder", () => {
  it("lists contacts and private-chat partners once, without the user and blocked people", () => {
    const people = peopleList(inbox, "u_me", workspaces, "");
    expect(people.map((p) => [p.name, personLine(p)])).toEqual([
      ["Ann Lee", "@ann · Acme"],
      ["Zed", "Private chat"],
    ]);
  });

  it.each([
    ["@ann", ["u_ann"]],
    ["  ACME ", ["u_ann"]],
    ["zed", ["u_zed"]],
    ["nobody", []],
  ])("search %j", (search, ids) => {
    expect(peopleList(inbox, "u_me", workspaces, search).map((p) => p.id)).toEqual(ids);
  });
});
