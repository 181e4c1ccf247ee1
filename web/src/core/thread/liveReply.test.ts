import { describe, expect, it } from "vitest";
import { applyStreamEvent, liveText, progressLabel, wordCountText } from "./liveReply";

describe("live reply rows", () => {
  it.each([
    ["a snapshot for this turn", "STATE_SNAPSHOT", '{"turn_id":"t1","text":"Hello"}', { kind: "text", text: "Hello" }],
    ["a snapshot for another turn", "STATE_SNAPSHOT", '{"turn_id":"t2","text":"Other"}', { kind: "ignore" }],
    ["a delta for this turn", "TEXT_MESSAGE_CONTENT", '{"turn_id":"t1","delta":" there"}', { kind: "text", text: "So far there" }],
    ["a delta that is not text", "TEXT_MESSAGE_CONTENT", '{"turn_id":"t1","delta":5}', { kind: "ignore" }],
    ["data that is not JSON", "TEXT_MESSAGE_CONTENT", "{oops", { kind: "ignore" }],
    ["the end of the run", "RUN_FINISHED", "", { kind: "finished" }],
    ["a failed run", "RUN_ERROR", "{}", { kind: "finished" }],
  ])("%s", (_, event, data, expected) => {
    expect(applyStreamEvent("t1", "So far", event, data)).toEqual(expected);
  });

  it("shows the streamed text only while it extends the polled text", () => {
    expect(liveText("Hello wor", "Hello")).toBe("Hello wor");
    expect(liveText("Hel", "Hello")).toBe("Hello");
    expect(liveText(undefined, "Hello")).toBe("Hello");
  });

  it("counts revealed words and says Writing once there is text", () => {
    expect(wordCountText("")).toBe("0 words");
    expect(wordCountText("  one ")).toBe("1 word");
    expect(wordCountText("a b\nc\td")).toBe("4 words");
    expect(progressLabel("Thinking", "")).toBe("Thinking");
    expect(progressLabel("Thinking", "x")).toBe("Writing");
    expect(progressLabel("Searching", "x")).toBe("Searching");
  });
});
