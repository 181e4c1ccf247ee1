import { describe, expect, it } from "vitest";
import { profileBody } from "./profileChanges";

const fields = { first_name: " Ann ", last_name: "Lee", username: "   ", phone_number: "+1 555" };

describe("profile changes", () => {
  it.each([
    ["no new photo, box unticked: no avatar_url", { remove: false }, undefined, false],
    ["box ticked: avatar_url null", { remove: true }, null, true],
    ["a new upload wins over the box", { uploaded: "/uploads/posts/u/x.png", remove: true }, "/uploads/posts/u/x.png", true],
  ])("%s", (_, photo, avatar, present) => {
    const body = profileBody(fields, photo);
    expect("avatar_url" in body).toBe(present);
    if (present) expect(body.avatar_url).toBe(avatar);
    expect(body).toMatchObject({ first_name: " Ann ", username: null, phone_number: "+1 555" });
  });
});
