// Long lists drawn a window at a time: a practice's 1,800 expenses or 500
// patients drawn at once held the page's thread for a second or more, keys
// and clicks waiting behind them, and once scrolled through, leaving the
// screen removed them all in one long task. The rows near the view are drawn:
// more follow as the view comes within a window's height of the last one,
// and pages of rows more than three windows' height away are taken out, the
// list's padding keeping their measured height, so the scroll bar and what is
// in view stay where they were. They are drawn again as the view comes back.
import type { JSX, RefObject } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';

/** Rows drawn at first (about what a window shows), and the rows of a page taken out or drawn again together. */
export const firstRows = 20;
/** Rows added each time the view comes near the last one: a page, so that no drawing is long. */
export const moreRows = firstRows;

/** Pages within this many windows' height of the view are drawn, ... */
const nearWindows = 1;
/** ... and those beyond this many are taken out. */
const farWindows = 3;

export interface DrawnRows {
  /** The first row to draw. */
  from: number;
  /** After the last row to draw. */
  to: number;
  /** For the list element (`ul`, without padding of its own) whose children are the rows drawn; its padding stands for the others. */
  list: RefObject<HTMLUListElement>;
}

/** A page of rows taken out: how many rows (the list's last page may be short) and the height they took. */
interface OutPage {
  rows: number;
  height: number;
}

interface Span {
  restart: unknown;
  from: number;
  to: number;
  /** The pages before `from`, first to last. */
  above: OutPage[];
  /** The pages taken out after `to`, nearest first. */
  below: OutPage[];
}

const startOf = (restart: unknown, total: number, first: number): Span => ({ restart, from: 0, to: Math.min(total, first), above: [], below: [] });

/** The span as it stands for a list of `total` rows: kept over a list read again, cut where the list got shorter. */
function fitted(span: Span, restart: unknown, total: number, first: number): Span {
  if (!Object.is(span.restart, restart) || span.from >= total) return startOf(restart, total, first);
  // A list that had fewer rows than a page (none before its first read) draws a page of the new one.
  const to = Math.max(Math.min(span.to, total), Math.min(total, span.from + first));
  let room = total - to;
  const below: OutPage[] = [];
  for (const page of span.below) {
    if (page.rows > room) break;
    below.push(page);
    room -= page.rows;
  }
  if (to === span.to && below.length === span.below.length) return span;
  return { ...span, to, below };
}

const sum = (xs: readonly number[]) => xs.reduce((a, b) => a + b, 0);

/**
 * Which of `rows` to draw. The same list read again (after a change) keeps
 * what was drawn; a new `restart` value (a new search) starts from the first
 * page again, in the same drawing. A row holding the focus is never taken out.
 * Lists of taller rows give a smaller `first`.
 */
export function useDrawnRows(rows: readonly unknown[], restart?: unknown, first = firstRows): DrawnRows {
  const total = rows.length;
  const [held, setHeld] = useState<Span>(() => startOf(restart, total, first));
  const span = fitted(held, restart, total, first);
  const list = useRef<HTMLUListElement>(null);
  const now = useRef({ span, held, total });
  now.current = { span, held, total };

  // A long list's rows carry its whole size and their place in it, for
  // screen readers while part of it is drawn. Written on the elements once
  // drawn rather than drawn with the rows: a row added at the top moves
  // every place, and the rows themselves are then left as they are. The
  // padding stands for the rows taken out.
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    const items = el.children;
    const long = total > firstRows;
    for (let i = 0; i < items.length; i++) {
      const row = items[i];
      if (long) {
        const place = String(span.from + i + 1);
        if (row.getAttribute('aria-posinset') !== place) row.setAttribute('aria-posinset', place);
        if (row.getAttribute('aria-setsize') !== String(total)) row.setAttribute('aria-setsize', String(total));
      } else if (row.hasAttribute('aria-setsize')) {
        row.removeAttribute('aria-setsize');
        row.removeAttribute('aria-posinset');
      }
    }
    const top = sum(span.above.map((p) => p.height));
    const bottom = sum(span.below.map((p) => p.height));
    el.style.paddingTop = top > 0 ? `${top}px` : '';
    el.style.paddingBottom = bottom > 0 ? `${bottom}px` : '';
  });

  // Where the view is, read after a scroll, at a change of the window's size, and after each
  // drawing, always once its frame has been painted: a list drawn again before its effects
  // ran (a second answer coming in) runs them at once, and measuring there forced a layout
  // in the middle of the drawing. Rows are drawn a window ahead, so the view never waits.
  const update = useRef(() => {
    const { span, held, total } = now.current;
    const next = moved(list.current, span, total) ?? (span === held ? null : span);
    if (next) setHeld(next);
  });
  const pending = useRef({ frame: 0, timer: 0 });
  const schedule = useRef(() => {
    const p = pending.current;
    if (p.frame !== 0 || p.timer !== 0) return;
    p.frame = requestAnimationFrame(() => {
      p.frame = 0;
      p.timer = window.setTimeout(() => {
        p.timer = 0;
        update.current();
      });
    });
  });
  useEffect(() => {
    schedule.current();
  }, [span.from, span.to, total, restart]);
  useEffect(() => {
    const run = () => schedule.current();
    document.addEventListener('scroll', run, { capture: true, passive: true });
    window.addEventListener('resize', run);
    return () => {
      const p = pending.current;
      cancelAnimationFrame(p.frame);
      window.clearTimeout(p.timer);
      p.frame = p.timer = 0;
      document.removeEventListener('scroll', run, { capture: true });
      window.removeEventListener('resize', run);
    };
  }, []);
  return { from: span.from, to: span.to, list };
}

/** The span the view asks for, or null when it stays as it is. */
function moved(el: HTMLUListElement | null, span: Span, total: number): Span | null {
  if (!el || !el.isConnected || total <= firstRows) return null;
  const items = el.children;
  // Not drawn yet as it stands: the effect after the drawing looks again.
  if (items.length !== span.to - span.from || items.length === 0) return null;
  // A list not laid out (hidden) has no view to follow.
  if (el.getBoundingClientRect().height === 0) return null;
  const view = window.innerHeight || 800;
  const near = [-nearWindows * view, (1 + nearWindows) * view];
  const far = [-farWindows * view, (1 + farWindows) * view];

  // Every page reached so far, drawn or not, with its place in the view.
  const gap = parseFloat(getComputedStyle(el).rowGap) || 0;
  const rect = (i: number) => items[i - span.from].getBoundingClientRect();
  const firstDrawn = span.above.length;
  const pages: Array<{ start: number; top: number; height: number; rows: number }> = [];
  let top = rect(span.from).top - sum(span.above.map((p) => p.height));
  let start = 0;
  const add = (page: OutPage, at = top) => {
    pages.push({ start, top: at, ...page });
    start += page.rows;
    top = at + page.height;
  };
  for (const page of span.above) add(page);
  for (let at = span.from; at < span.to; at += firstRows) {
    const end = Math.min(span.to, at + firstRows);
    const pageTop = rect(at).top;
    add({ rows: end - at, height: end < span.to ? rect(end).top - pageTop : rect(end - 1).bottom - pageTop + gap }, pageTop);
  }
  for (const page of span.below) add(page);
  const reached = start;
  const meets = (p: { top: number; height: number }, [low, high]: number[]) => p.top + p.height >= low && p.top <= high;

  // The pages near the view, those drawn still within reach of it, and the one holding the focus.
  let first = pages.findIndex((p) => meets(p, near));
  let last = first;
  while (last >= 0 && last + 1 < pages.length && meets(pages[last + 1], near)) last++;
  if (first < 0) {
    // The view is off the list: the page nearest to it.
    first = last = pages[0].top > near[1] ? 0 : pages.length - 1;
  }
  for (let p = firstDrawn; p < firstDrawn + Math.ceil((span.to - span.from) / firstRows); p++) {
    if (meets(pages[p], far)) {
      first = Math.min(first, p);
      last = Math.max(last, p);
    }
  }
  const focused = document.activeElement;
  if (focused && el.contains(focused)) {
    const row = [...items].findIndex((item) => item.contains(focused));
    if (row >= 0) {
      const p = firstDrawn + Math.floor(row / firstRows);
      first = Math.min(first, p);
      last = Math.max(last, p);
    }
  }
  // The last page reached comes near the view: more rows follow it.
  const grows = last === pages.length - 1 && reached < total && pages[last].top + pages[last].height <= near[1];
  const to = grows ? Math.min(total, reached + moreRows) : Math.min(total, pages[last].start + pages[last].rows);
  const from = pages[first].start;
  if (from === span.from && to === span.to) return null;
  const out = ({ rows, height }: OutPage) => ({ rows, height });
  return {
    restart: span.restart,
    from,
    to,
    above: pages.slice(0, first).map(out),
    below: grows ? [] : pages.slice(last + 1).map(out),
  };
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

/** Whether two records hold the same values, member by member (values compared as they are). */
export function sameValues(a: object, b: object): boolean {
  if (a === b) return true;
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((k) => (a as Record<string, unknown>)[k] === (b as Record<string, unknown>)[k]);
}
