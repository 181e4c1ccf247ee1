import { useVirtualizer } from "@tanstack/react-virtual";
import { memo, useCallback, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import type { ChatMessage } from "../api";
import type { MessageRow as LaidOutRow } from "./messageLayout";
import { MessageRow, type RowContext } from "./MessageRow";

export interface SavedAnchor {
  id: string;
  offset: number;
}

interface Props {
  /** The thread's scroll area, which holds this list. */
  scroller: RefObject<HTMLDivElement | null>;
  rows: LaidOutRow<ChatMessage>[];
  /** The newest message, which may continue a live row's reveal; none while searching. */
  lastId: string | undefined;
  revealStarts: RefObject<Map<string, string>>;
  context: RowContext;
  head: ReactNode;
  tail: ReactNode;
  /** Set by "Earlier messages": the first message in view and its offset, to keep in place. */
  savedAnchor: RefObject<SavedAnchor | null>;
  pageCount: number;
  fetchingEarlier: boolean;
  /** Whether the list opens at its end (the thread pinned to the newest message). Read at mount. */
  startAtEnd: boolean;
}

/**
 * The virtual list inside a thread's scroll area: its head items, the message rows and its tail. It is a
 * component of its own so that scrolling, which redraws the list on every frame, redraws nothing
 * else of the thread (header, composer, the conversation's state).
 */
export const ThreadList = memo(function ThreadList(props: Props) {
  const { scroller, rows, lastId, revealStarts, context, head, tail, savedAnchor, pageCount, fetchingEarlier } = props;
  // Opening at the end lays out the newest rows first, instead of the oldest loaded ones and
  // then, once pinned to the bottom, the newest again.
  const [startAtEnd] = useState(props.startAtEnd);
  const count = rows.length + 2;
  // Stable callbacks: the virtualizer recomputes every item's position when they change, which
  // for thousands of messages must happen only when the rows do.
  const estimateSize = useCallback((i: number) => (i === 0 || i === rows.length + 1 ? 40 : 72), [rows.length]);
  const getItemKey = useCallback(
    (i: number) => (i === 0 ? "head" : i === rows.length + 1 ? "tail" : (rows[i - 1]?.message.id ?? i)),
    [rows],
  );
  const getScrollElement = useCallback(() => scroller.current, [scroller]);
  const virtualizer = useVirtualizer({
    count,
    getScrollElement,
    estimateSize,
    getItemKey,
    overscan: 8,
    initialRect: { width: 800, height: 900 },
    // Scrolling moves the rows in place (their top and the list's height written directly); the
    // list is drawn again only when the range of rows in view changes.
    directDomUpdates: true,
    directDomUpdatesMode: "position",
    initialOffset: startAtEnd
      ? () => Math.max(0, 80 + rows.length * 72 - (scroller.current?.clientHeight ?? 900))
      : undefined,
  });

  // After "Earlier messages" the view keeps its place: the first message in view is found again
  // and the scroll position corrected until the new rows are measured (a few frames).
  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  useLayoutEffect(() => {
    const el = scroller.current;
    const anchor = savedAnchor.current;
    if (!el || !anchor || fetchingEarlier) return undefined;
    let frames = 0;
    let handle = 0;
    const fix = () => {
      const top = el.getBoundingClientRect().top;
      const body = el.querySelector(`[data-message-id="${CSS.escape(anchor.id)}"] .thread-body`);
      if (body) {
        const drift = body.getBoundingClientRect().top - top - anchor.offset;
        if (Math.abs(drift) >= 1) el.scrollTop += drift;
      } else {
        const index = rowsRef.current.findIndex((r) => r.message.id === anchor.id);
        const target = index >= 0 ? virtualizer.getOffsetForIndex(index + 1, "start") : undefined;
        if (target) el.scrollTop = Math.max(0, target[0] - anchor.offset);
      }
      if (++frames < 12) handle = requestAnimationFrame(fix);
      else savedAnchor.current = null;
    };
    fix();
    return () => cancelAnimationFrame(handle);
    // Runs when a page has been added.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pageCount, fetchingEarlier]);

  return (
    <div className="thread-virtual" ref={virtualizer.containerRef}>
        {virtualizer.getVirtualItems().map((item) => {
          const row = item.index > 0 && item.index < count - 1 ? rows[item.index - 1] : undefined;
          const isLast = row !== undefined && row.message.id === lastId;
          return (
            <div
              key={item.key}
              data-index={item.index}
              ref={virtualizer.measureElement}
              className="thread-item"
            >
              {item.index === 0 ? head : item.index === count - 1 ? tail : row && (
                <MessageRow
                  message={row.message}
                  divider={row.divider}
                  startsGroup={row.startsGroup}
                  author={row.author}
                  context={context}
                  revealFrom={isLast ? revealStarts.current.get(row.message.id) : undefined}
                />
              )}
            </div>
          );
        })}
    </div>
  );
});
