export interface LayoutMessage {
  id: string;
  mine: boolean;
  createdAt: string;
  sender?: string | null;
}

export interface MessageRow<M extends LayoutMessage> {
  message: M;
  /** "Today" or a medium date, before the first message of a day. */
  divider?: string;
  /** True when the message begins a group and so may show its author. */
  startsGroup: boolean;
  author: string;
}

export const GROUP_GAP_MS = 120_000;

function sameLocalDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

const mediumDate = new Intl.DateTimeFormat(undefined, { dateStyle: "medium" });

/** Day dividers and author groups for a thread's messages, oldest first. */
export function layoutMessages<M extends LayoutMessage>(
  messages: readonly M[],
  options: { bot: boolean; conversationName: string; now?: Date },
): MessageRow<M>[] {
  const now = options.now ?? new Date();
  const rows: MessageRow<M>[] = [];
  let previous: M | undefined;
  let previousDate: Date | undefined;
  for (const message of messages) {
    const date = new Date(message.createdAt);
    const valid = !Number.isNaN(date.getTime());
    let divider: string | undefined;
    const newDay = !previous || !previousDate || !valid || !sameLocalDay(date, previousDate);
    if (valid && newDay) {
      const today = sameLocalDay(date, now);
      if (!(today && options.bot)) divider = today ? "Today" : mediumDate.format(date);
    }
    const gap = valid && previousDate ? date.getTime() - previousDate.getTime() : Number.NaN;
    const startsGroup =
      divider !== undefined ||
      !previous ||
      gap >= GROUP_GAP_MS ||
      previous.mine !== message.mine ||
      (previous.sender ?? "") !== (message.sender ?? "");
    const row: MessageRow<M> = { message, startsGroup, author: message.sender || options.conversationName };
    if (divider !== undefined) row.divider = divider;
    rows.push(row);
    previous = message;
    previousDate = valid ? date : undefined;
  }
  return rows;
}
