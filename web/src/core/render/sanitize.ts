// Cleaning of code and terminal text before it is shown or copied.

const COLOUR_SEQUENCES = /(?:\u001b\[|\u009b)[0-9;:]*m/g;
const HIDDEN_CHARACTERS = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

/** Normalises line ends, drops colour codes and shows control and direction characters as \uXXXX. */
export function sanitizeCodeText(text: string): string {
  return text
    .replace(/\r\n/g, "\n")
    .replace(COLOUR_SEQUENCES, "")
    .replace(HIDDEN_CHARACTERS, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, "0")}`);
}

const CONTROL_SEQUENCES = /(?:\u001b\[|\u009b)[\u0030-\u003f]*[\u0020-\u002f]*[\u0040-\u007e]/g;

/** Removes every terminal control sequence and any escape character left over. */
export function stripAnsi(text: string): string {
  return text.replace(CONTROL_SEQUENCES, "").replace(/[\u001b\u009b]/g, "");
}
