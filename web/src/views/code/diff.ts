// Unified diff text into hunks of numbered rows.

export interface DiffRow {
  kind: "add" | "del" | "ctx";
  text: string;
  old?: number;
  new?: number;
}

export interface DiffHunk {
  header: string;
  lines: DiffRow[];
}

export interface ParsedDiff {
  hunks: DiffHunk[];
  added: number;
  removed: number;
}

// Only ever applied to one line at a time, and without nested repetition, so it runs in linear time.
const HUNK = /^@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@(.*)$/;

export function parseDiff(text: string): ParsedDiff {
  const hunks: DiffHunk[] = [];
  let current: DiffHunk | null = null;
  let oldLine = 0;
  let newLine = 0;
  let added = 0;
  let removed = 0;
  for (const line of text.replace(/\r\n/g, "\n").split("\n")) {
    const start = HUNK.exec(line);
    if (start) {
      current = { header: line, lines: [] };
      hunks.push(current);
      oldLine = Number(start[1]);
      newLine = Number(start[2]);
      continue;
    }
    if (current === null || line.startsWith("\\")) continue;
    if (line.startsWith("+")) {
      current.lines.push({ kind: "add", text: line.slice(1), new: newLine++ });
      added++;
    } else if (line.startsWith("-")) {
      current.lines.push({ kind: "del", text: line.slice(1), old: oldLine++ });
      removed++;
    } else if (line === "" || line.startsWith(" ")) {
      current.lines.push({ kind: "ctx", text: line.slice(1), old: oldLine++, new: newLine++ });
    }
  }
  const last = hunks.at(-1)?.lines;
  const tail = last?.at(-1);
  if (last && tail && tail.kind === "ctx" && tail.text === "") last.pop();
  return { hunks, added, removed };
}
