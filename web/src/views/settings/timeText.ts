// Times as the settings sheet shows them: medium date and short time in the user's locale.

export function mediumDateTime(value: string | number | null | undefined, locale?: string): string | null {
  if (value === null || value === undefined || value === "") return null;
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return null;
  return new Intl.DateTimeFormat(locale, { dateStyle: "medium", timeStyle: "short" }).format(date);
}

/** The time, or "never" when there is none. */
export function timeOrNever(value: string | null | undefined, locale?: string): string {
  return mediumDateTime(value, locale) ?? "never";
}
