import { describe, expect, it } from "vitest";
import { replyArrived, trackReply, type ReplyAnchor } from "./replyTracking";

const m = (id: string, mine: boolean) => ({ id, mine });

describe("reply tracking", () => {
  it.each<[string, ReplyAnchor, Array<{ id: string; mine: boolean }>, boolean]>([
    ["no anchor", undefined, [m("1", true), m("2", false)], false],
    ["the last message is the anchor", "2", [m("1", true), m("2", false)], false],
    ["the last message is the user's", "1", [m("1", false), m("2", true)], false],
    ["a newer bot message after the anchor", "1", [m("1", true), m("2", false)], true],
    ["an empty conversation that got a reply", null, [m("1", true), m("2", false)], true],
    ["the anchor's message is no longer loaded", "0", [m("1", true), m("2", false)], false],
  ])("reply arrived with %s", (_, anchor, messages, arrived) => {
    expect(replyArrived(anchor, messages)).toBe(arrived);
  });

  it("clears on arrival or when replies stop, and anchors a running reply after the user's message", () => {
    expect(trackReply({ anchor: "1", messages: [m("1", true), m("2", false)], running: true, wasRunning: true })).toEqual({ kind: "clear" });
    expect(trackReply({ anchor: "1", messages: [m("1", true)], running: false, wasRunning: true })).toEqual({ kind: "clear" });
    expect(trackReply({ anchor: undefined, messages: [m("1", true)], running: true, wasRunning: false })).toEqual({ kind: "set", anchor: "1" });
    expect(trackReply({ anchor: "1", messages: [m("1", true)], running: true, wasRunning: true })).toEqual({ kind: "keep" });
  });
});
