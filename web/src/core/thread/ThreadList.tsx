import { useVirtualizer, type VirtualizerOptions } from "@tanstack/react-virtual";
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import type { ChatMessage } from "../api";
import type { MessageRow as LaidOutRow } from "./messageLayout";
import { MessageRow, type RowContext } from "./MessageRow";

const OVERSCAN = 8;
const OVERSCAN_STEP = 2;
const EDGE_ESTIMATE = 40;

/**
 * A row's likely height before it is measured: a one-line bubble with its time, a line more for
 * each ~70 characters or line break, and the room taken by a group start, its author and a day
 * divider. Close guesses keep the list from jumping as rows scrolled into view are measured.
 */
function estimateRowHeight({ message, startsGroup, divider }: LaidOutRow<ChatMessage>): number {
  const text = message.content;
  let breaks = 0;
  for (let at = text.indexOf("\n"); at !== -1 && breaks < 40; at = text.indexOf("\n", at + 1)) breaks += 1;
  const lines = Math.min(60, Math.max(1, Math.ceil(text.length / 70)) + breaks);
  let height = 40 + 21 * lines;
  if (startsGroup) height += message.mine ? 12 : 31;
  if (divider !== undefined) height += 36;
  return height + 120 * message.attachments.length + 80 * message.widgets.length;
}

/**
 * Runs `task` when the page is next idle after two more frames have been drawn (or a little
 * later, where idle callbacks are missing); gives a cancel.
 */
function afterDrawnIdle(task: () => void): () => void {
  let cancel = () => undefined as void;
  let frame = requestAnimationFrame(() => {
    frame = requestAnimationFrame(() => {
      if (typeof requestIdleCallback === "function") {
        const handle = requestIdleCallback(task, { timeout: 500 });
        cancel = () => cancelIdleCallback(handle);
      } else {
        const handle = setTimeout(task, 100);
        cancel = () => clearTimeout(handle);
      }
    });
  });
  return () => {
    cancelAnimationFrame(frame);
    cancel();
  };
}

function initialRect(el: HTMLElement | null): { width: number; height: number } {
  const width = el?.clientWidth ?? 0;
  const height = el?.clientHeight ?? 0;
  return width > 0 && height > 0 ? { width, height } : { width: 800, height: 900 };
}

/**
 * Row sizes come from the virtualizer's ResizeObserver, which reports every new row of a commit
 * at once after layout. Measuring each row as it mounts would lay the pane out once per row:
 * every measurement moves the rows below it, and the next one reads the layout again.
 */
const measureFromObserver: NonNullable<VirtualizerOptions<HTMLDivElement, Element>["measureElement"]> = (
  element,
  entry,
  instance,
) => {
  const box = entry?.borderBoxSize?.[0];
  if (box) return Math.round(box.blockSize);
  if (entry) return Math.round(entry.contentRect.height);
  const index = instance.indexFromElement(element);
  return instance.itemSizeCache.get(instance.options.getItemKey(index)) ?? instance.options.estimateSize(index);
};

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
  const [firstRect] = useState(() => initialRect(scroller.current));
  // A thread opens with the rows in view alone; the rows kept ready around them for scrolling
  // are drawn once the page is idle after the newest rows are on screen, a few at a time, so
  // that no frame waits for all of them.
  const [overscan, setOverscan] = useState(rows.length > 0 ? 0 : OVERSCAN);
  useEffect(() => {
    if (overscan === OVERSCAN) return undefined;
    return afterDrawnIdle(() => setOverscan((n) => Math.min(OVERSCAN, n + OVERSCAN_STEP)));
  }, [overscan]);
  const count = rows.length + 2;
  // Stable callbacks: the virtualizer recomputes every item's position when they change, which
  // for thousands of messages must happen only when the rows do.
  const estimateSize = useCallback(
    (i: number) => {
      const row = i === 0 || i === rows.length + 1 ? undefined : rows[i - 1];
      return row ? estimateRowHeight(row) : EDGE_ESTIMATE;
    },
    [rows],
  );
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
    overscan,
    measureElement: measureFromObserver,
    // The scroll area is laid out before the list mounts: its size picks the rows of the first
    // draw, rather than a guess that draws rows out of view and drops them again.
    initialRect: firstRect,
    // Scrolling moves the rows in place (their top and the list's height written directly); the
    // list is drawn again only when the range of rows in view changes.
    directDomUpdates: true,
    directDomUpdatesMode: "position",
    initialOffset: startAtEnd
      ? () => {
          let total = 2 * EDGE_ESTIMATE;
          for (const row of rows) total += estimateRowHeight(row);
          return Math.max(0, total - (scroller.current?.clientHeight ?? 900));
        }
      : undefined,
  });

  // The rows of the first draw are measured before it is painted, and the list is laid out at
  // their real sizes at once: left to the resize observer, the rows would be painted at their
  // guessed heights and move a frame later, painting the whole pane twice.
  const measuredFirstDraw = useRef(false);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (measuredFirstDraw.current || !el || rows.length === 0) return;
    measuredFirstDraw.current = true;
    for (const item of el.querySelectorAll<HTMLElement>(".thread-virtual > .thread-item[data-index]")) {
      virtualizer.resizeItem(Number(item.dataset.index), Math.round(item.getBoundingClientRect().height));
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [rows.length]);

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
