// A list that renders only the rows on screen (plus a few), measuring each row as it renders. The
// row holding keyboard focus stays rendered while scrolled away, so focus is never dropped.
import { defaultRangeExtractor, useVirtualizer, type Range } from "@tanstack/react-virtual";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";

export interface ScrollRequest {
  key: string;
  align: "start" | "center";
}

export interface VirtualListProps<T> {
  items: readonly T[];
  itemKey: (item: T) => string;
  estimate: number;
  renderItem: (item: T, index: number) => ReactNode;
  /** Scrolls once to the row with this key when it is in the list. */
  scrollTo?: ScrollRequest | null;
  className?: string;
  label?: string;
}

export function VirtualList<T>({ items, itemKey, estimate, renderItem, scrollTo, className, label }: VirtualListProps<T>) {
  const scroller = useRef<HTMLDivElement>(null);
  const [focusedKey, setFocusedKey] = useState<string | null>(null);
  const focusedIndex = focusedKey === null ? -1 : items.findIndex((item) => itemKey(item) === focusedKey);
  const focusRef = useRef(focusedIndex);
  focusRef.current = focusedIndex;

  const rangeExtractor = useCallback((range: Range) => {
    const indexes = defaultRangeExtractor(range);
    const keep = focusRef.current;
    if (keep >= 0 && !indexes.includes(keep)) return [...indexes, keep].sort((a, b) => a - b);
    return indexes;
  }, []);

  // The row layout is worked out again whenever getItemKey changes, so it changes only with the
  // items: a scroll frame of a long list must not redo it.
  const keyOf = useRef(itemKey);
  keyOf.current = itemKey;
  const getItemKey = useCallback((index: number) => keyOf.current(items[index] as T), [items]);
  const estimateSize = useCallback(() => estimate, [estimate]);
  const getScrollElement = useCallback(() => scroller.current, []);

  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement,
    estimateSize,
    overscan: 4,
    getItemKey,
    rangeExtractor,
  });

  // The row that held focus went away (a deleted task or post): focus moves to the list itself.
  useEffect(() => {
    if (focusedKey === null || focusedIndex >= 0) return;
    setFocusedKey(null);
    const active = document.activeElement;
    if (!active || active === document.body || !active.isConnected) scroller.current?.focus();
  }, [focusedKey, focusedIndex]);

  const done = useRef<string | null>(null);
  useEffect(() => {
    if (!scrollTo || done.current === scrollTo.key) return;
    const index = items.findIndex((item) => itemKey(item) === scrollTo.key);
    if (index < 0) return;
    done.current = scrollTo.key;
    virtualizer.scrollToIndex(index, { align: scrollTo.align });
  }, [scrollTo, items, itemKey, virtualizer]);

  return (
    <div ref={scroller} tabIndex={-1} className={className ? `virtual-scroll ${className}` : "virtual-scroll"} role="region" aria-label={label}>
      <div className="virtual-rows" style={{ height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((row) => {
          const item = items[row.index] as T;
          const key = String(row.key);
          return (
            <div
              key={key}
              data-index={row.index}
              ref={virtualizer.measureElement}
              className="virtual-row"
              style={{ transform: `translateY(${row.start}px)` }}
              onFocus={() => setFocusedKey(key)}
              onBlur={(event) => {
                if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setFocusedKey((k) => (k === key ? null : k));
              }}
            >
              {renderItem(item, row.index)}
            </div>
          );
        })}
      </div>
    </div>
  );
}
