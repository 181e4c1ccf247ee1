// What an avatar shows, decided apart from React so it can be tested as a table.

export const BOT_TINT_ROTATION: Readonly<Record<string, number>> = {
  buddy: 0,
  mint: -90,
  pink: 85,
  sky: -40,
  peach: 135,
};

export const INITIALS_PALETTE = ["#dbdefe", "#fcd8df", "#fae3ba", "#c4efeb", "#e8d7fb", "#cee5ff"] as const;

const PICTOGRAPHIC = /\p{Extended_Pictographic}/u;

export type BotLook = { kind: "tint"; rotation: number } | { kind: "emoji"; text: string } | { kind: "plain" };

export function botLook(avatar: string | undefined | null): BotLook {
  if (avatar && Object.hasOwn(BOT_TINT_ROTATION, avatar)) {
    return { kind: "tint", rotation: BOT_TINT_ROTATION[avatar] ?? 0 };
  }
  if (avatar && avatar.length <= 16 && PICTOGRAPHIC.test(avatar)) return { kind: "emoji", text: avatar };
  return { kind: "plain" };
}

/** The first character of each of the first two words, upper-cased. */
export function initials(name: string): string {
  return name
    .trim()
    .split(/\s+/)
    .filter((word) => word !== "")
    .slice(0, 2)
    .map((word) => String.fromCodePoint(word.codePointAt(0) ?? 32).toUpperCase())
    .join("");
}

/** One of six background colours, by the sum of each character's first UTF-16 unit. */
export function initialsColour(name: string): string {
  let sum = 0;
  for (const character of name.trim()) sum += character.charCodeAt(0);
  return INITIALS_PALETTE[sum % INITIALS_PALETTE.length] ?? INITIALS_PALETTE[0];
}
