// Dates of team work: the locale's short month name and day number; an unparsable date is empty.
const format = new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric" });

export function shortDate(iso: unknown): string {
  if (typeof iso !== "string" || iso === "") return "";
  const time = Date.parse(iso);
  return Number.isNaN(time) ? "" : format.format(time);
}
