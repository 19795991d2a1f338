// Long lists drawn a page at a time: a practice's 1,800 expenses or 500
// patients drawn at once held the page's thread for a second or more, keys
// and clicks waiting behind them. The rows the window shows come first; more
// follow as the end of what is drawn comes within a window's height of the
// view, so scrolling, the keys and a focus moving down never reach it.
import type { JSX, RefObject } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';

/** Rows drawn at first: about what a window shows; more follow at once when it is taller. */
export const firstRows = 20;
/** Rows added each time the end comes near. */
export const moreRows = 40;

export interface DrawnRows {
  /** How many of the rows to draw, from the first. */
  count: number;
  /** Whether rows remain to be drawn. */
  more: boolean;
  /** The element `RowsEnd` draws after the rows. */
  end: RefObject<HTMLDivElement>;
  /** For the list element (`ul`) whose children are the rows. */
  list: RefObject<HTMLUListElement>;
}

/**
 * How many of `rows` to draw. The same list read again (after a change) keeps
 * what was drawn; a new `restart` value (a new search) starts from the first
 * page again, in the same drawing. Lists of taller rows give a smaller `first`.
 */
export function useDrawnRows(rows: readonly unknown[], restart?: unknown, first = firstRows): DrawnRows {
  const total = rows.length;
  const [drawn, setDrawn] = useState({ restart, count: first });
  const count = Math.min(total, Object.is(drawn.restart, restart) ? drawn.count : first);
  const end = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLUListElement>(null);
  // A long list's rows carry its whole size and their place in it, for
  // screen readers while part of it is drawn. Written on the elements once
  // drawn rather than drawn with the rows: a row added at the top moves
  // every place, and the rows themselves are then left as they are.
  useLayoutEffect(() => {
    const items = list.current?.children;
    if (!items) return;
    const long = total > first;
    for (let i = 0; i < items.length; i++) {
      const row = items[i];
      if (long) {
        if (row.getAttribute('aria-posinset') !== String(i + 1)) row.setAttribute('aria-posinset', String(i + 1));
        if (row.getAttribute('aria-setsize') !== String(total)) row.setAttribute('aria-setsize', String(total));
      } else if (row.hasAttribute('aria-setsize')) {
        row.removeAttribute('aria-setsize');
        row.removeAttribute('aria-posinset');
      }
    }
  }, [rows, count]);
  useEffect(() => {
    const target = end.current;
    if (!target || count >= total) return;
    if (typeof IntersectionObserver !== 'function') {
      setDrawn({ restart, count: total });
      return;
    }
    // A new observation after each page reports at once whether the end is
    // still near: a page that does not fill the window is followed by the next.
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) setDrawn({ restart, count: count + moreRows });
      },
      { rootMargin: '0px 0px 100% 0px' },
    );
    observer.observe(target);
    return () => observer.disconnect();
  }, [count, total, restart]);
  return { count, more: count < total, end, list };
}

/** Placed right after the rows: an empty mark whose coming near the window draws the next page. */
export function RowsEnd({ rows }: { rows: DrawnRows }) {
  return rows.more ? <div ref={rows.end} class="rows-end" aria-hidden="true" /> : null;
}

/**
 * Keeps each row's element from one drawing of the list to the next while its
 * record holds the same values, so that a list read again after a change
 * draws only the rows that differ. A row's handlers must read the screen's
 * latest state through a ref: a kept element keeps the handlers it was drawn
 * with. A drawing of the screen that does not draw the list (its element
 * kept by `useMemo`) leaves the kept rows as they are.
 */
export function useKeptRows<T extends object>(): (key: string, record: T, draw: () => JSX.Element) => JSX.Element {
  const kept = useRef(new Map<string, { record: T; node: JSX.Element }>());
  let before: Map<string, { record: T; node: JSX.Element }> | null = null;
  const now = new Map<string, { record: T; node: JSX.Element }>();
  return (key, record, draw) => {
    if (before === null) {
      before = kept.current;
      kept.current = now;
    }
    const old = before.get(key);
    const node = old && sameValues(old.record, record) ? old.node : draw();
    now.set(key, { record, node });
    return node;
  };
}

function sameValues(a: object, b: object): boolean {
  if (a === b) return true;
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((k) => (a as Record<string, unknown>)[k] === (b as Record<string, unknown>)[k]);
}
