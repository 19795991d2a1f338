// Long lists drawn a window at a time: a practice's 1,800 expenses or 500
// patients drawn at once held the page's thread for a second or more, keys
// and clicks waiting behind them. Only the rows near the view are drawn; the
// list's padding stands for the others, at their measured height once they
// have been drawn, at the rows' mean height until then, so that from its
// first picture the list is as tall as all its rows and the scroll bar, End,
// PageDown or a drag of the bar reach any of them. Where the view is, and how
// tall the rows drawn are, is read once the frame is painted, never while
// drawing (a measure there forced a layout in the middle of the drawing).
import type { ComponentChildren, JSX, RefObject } from 'preact';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { tabStops } from '../components/focus';

/** Lists of at most this many rows are drawn whole, and their rows carry no place. */
export const shortList = 20;

/** Rows within this many windows' height of the view are drawn, ... */
const nearWindows = 1;
/** ... and rows drawn stay until they are this many windows away. */
const farWindows = 3;

const viewHeight = () => window.innerHeight || 800;

/** Rows the first picture of a long list draws: what a window shows of rows `rowSize` high. */
export const firstDrawn = (rowSize: number) => Math.max(1, Math.ceil(viewHeight() / rowSize));

export interface DrawnRows {
  /** The places (from 0) of the rows to draw, in order; the same array while they stay the same. */
  indexes: readonly number[];
  /** For the list element (`ul`, without padding or margins of its own) whose children are the rows drawn, one each. */
  list: RefObject<HTMLUListElement>;
  /** How many rows the list has. */
  total: number;
  /** For what stands in the list's place while it has no row (`RowList` draws both). */
  empty: RefObject<HTMLDivElement>;
}

/** Where each row stands in the list: `starts[i]` is the top of row i, `starts[n]` the list's height plus one gap. */
export interface RowLayout {
  starts: Float64Array;
  gap: number;
}

/** The rows' places from their measured heights (by key), others at the mean of those measured, else at `rowSize`. */
export function layoutOf(keys: readonly string[], measured: ReadonlyMap<string, number>, rowSize: number, gap: number): RowLayout {
  let sum = 0;
  for (const h of measured.values()) sum += h;
  const estimate = measured.size > 0 ? sum / measured.size : rowSize;
  const starts = new Float64Array(keys.length + 1);
  for (let i = 0; i < keys.length; i++) starts[i + 1] = starts[i] + (measured.get(keys[i]) ?? estimate) + gap;
  return { starts, gap };
}

/** The list's whole height. */
export const heightOf = ({ starts, gap }: RowLayout) => Math.max(0, starts[starts.length - 1] - gap);

/** The first row whose bottom lies below `y` (the row count when none does). */
function rowBelow(starts: Float64Array, y: number): number {
  let low = 0;
  let high = starts.length - 1;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (starts[mid + 1] > y) high = mid;
    else low = mid + 1;
  }
  return low;
}

/** The first row that starts at or below `y`. */
function rowFrom(starts: Float64Array, y: number): number {
  let low = 0;
  let high = starts.length - 1;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (starts[mid] >= y) high = mid;
    else low = mid + 1;
  }
  return low;
}

/** What is in view: from `top` (how far the window's top lies below the list's top, negative while the list starts lower) for `height`. */
export interface View {
  top: number;
  height: number;
}

/**
 * The run of rows to draw, [from, to): the whole list when it is short; the
 * first window's worth before the view is known; else the rows within a
 * window of the view, with those already drawn that are still within three.
 */
export function runToDraw(layout: RowLayout, view: View | null, drawn: { from: number; to: number }, rowSize: number): { from: number; to: number } {
  const total = layout.starts.length - 1;
  if (total <= shortList) return { from: 0, to: total };
  if (view === null) return { from: 0, to: Math.min(total, firstDrawn(rowSize)) };
  const near = nearWindows * view.height;
  const far = farWindows * view.height;
  const bottom = view.top + view.height;
  let from = Math.min(rowBelow(layout.starts, view.top - near), total - 1);
  let to = Math.max(rowFrom(layout.starts, bottom + near), from + 1);
  // The rows drawn that the view has not gone far from stay: a step of the scroll draws only what it brings near.
  if (drawn.from < to && drawn.to > from) {
    from = Math.min(from, Math.max(drawn.from, rowBelow(layout.starts, view.top - far)));
    to = Math.max(to, Math.min(drawn.to, rowFrom(layout.starts, bottom + far)));
  }
  return { from, to: Math.min(to, total) };
}

/** The controls a row holds, in order. */
const controlsOf = (row: Element) =>
  [...row.querySelectorAll<HTMLElement>('button, input, select, textarea, a[href], [tabindex]')].filter(
    (c) => !(c as HTMLButtonElement).disabled && c.tabIndex >= 0,
  );

/** The row (child of the list) that holds `node`. */
function rowOf(list: Element, node: Node | null): Element | null {
  let at = node instanceof Element ? node : null;
  while (at && at.parentElement !== list) at = at.parentElement;
  return at;
}

/** The control that had the focus in the list: which row, where, which of its controls. */
interface Held {
  key: string;
  index: number;
  control: number;
  element: Element;
}

const sameIndexes = (a: readonly number[], b: readonly number[]) => a.length === b.length && a.every((x, i) => x === b[i]);

/** Where End and Home move the caret or the value rather than the view. */
const ownKeys = (at: EventTarget | null) =>
  at instanceof HTMLElement &&
  (at.isContentEditable ||
    at instanceof HTMLTextAreaElement ||
    at instanceof HTMLSelectElement ||
    (at instanceof HTMLInputElement && !['button', 'checkbox', 'radio', 'submit', 'reset', 'file', 'image', 'color'].includes(at.type)));

/** What End and Home scroll from `at`: the nearest box around it that scrolls up and down, else the window. */
function scrollerOf(at: EventTarget | null): Element | Window {
  for (let box = at instanceof Element ? at : null; box && box !== document.body && box !== document.documentElement; box = box.parentElement) {
    const { overflowY } = getComputedStyle(box);
    if ((overflowY === 'auto' || overflowY === 'scroll') && box.scrollHeight > box.clientHeight) return box;
  }
  return window;
}

/**
 * End and Home, with Ctrl or without, take the view to its end or its top
 * at once. WebKitGTK does not scroll on Ctrl+End and Ctrl+Home at all, and
 * animates End and Home: a long list drawn again on the way (its rows
 * measured) stopped the animation short of the end. Left to a control that
 * took the key first and to the fields where it moves the caret.
 */
function toEnds(e: KeyboardEvent) {
  if ((e.key !== 'End' && e.key !== 'Home') || e.altKey || e.metaKey || e.shiftKey) return;
  if (e.defaultPrevented || ownKeys(e.target)) return;
  e.preventDefault();
  const scroller = scrollerOf(e.target);
  const end = scroller === window ? document.documentElement.scrollHeight : (scroller as Element).scrollHeight;
  scroller.scrollTo({ top: e.key === 'End' ? end : 0 });
}

/**
 * Which of `rows` to draw, each known by `keyOf` (its height is kept by that
 * key), `rowSize` the height of a row as the list's first picture reckons it.
 * A row holding the focus is always drawn; when that row goes (deleted, or
 * drawn again) and the focus with it, the focus goes to the same control of
 * the row in its place, the next one (the last row when it was the last;
 * when none is left, what says the list is empty, else the first control of
 * `add`, what adds to the list, for a list that goes with its last row).
 */
export function useDrawnRows<T>(rows: readonly T[], keyOf: (row: T) => string, rowSize: number, add?: RefObject<HTMLElement>): DrawnRows {
  const total = rows.length;
  const list = useRef<HTMLUListElement>(null);
  const empty = useRef<HTMLDivElement>(null);
  const measured = useRef(new Map<string, number>());
  // Where the view was last read and the rows' gap; a new version draws the list again. `end`: the
  // window's scroll when it was read at the page's end, kept while it stays (rows drawn since may
  // have made the page taller under it).
  const seen = useRef<{ view: View | null; gap: number; end: number | null }>({ view: null, gap: 0, end: null });
  const [version, setVersion] = useState(0);
  const keys = useMemo(() => rows.map(keyOf), [rows]);
  const layout = useMemo(() => layoutOf(keys, measured.current, rowSize, seen.current.gap), [keys, version, rowSize]);
  const held = useRef<Held | null>(null);
  const run = useRef({ from: 0, to: 0 });
  run.current = runToDraw(layout, seen.current.view, run.current, rowSize);

  // The focused row is drawn wherever it is; the one in place of a row that went with the focus too.
  let kept = -1;
  const h = held.current;
  if (h && total > 0) {
    kept = keys.indexOf(h.key);
    if (kept < 0 && !h.element.isConnected) kept = Math.min(h.index, total - 1);
  }
  const { from, to } = run.current;
  const wanted = Array.from({ length: to - from }, (_, i) => from + i);
  if (kept >= 0 && (kept < from || kept >= to)) wanted.splice(kept < from ? 0 : wanted.length, 0, kept);
  const last = useRef<readonly number[]>([]);
  if (!sameIndexes(last.current, wanted)) last.current = wanted;
  const indexes = last.current;

  const keepEnd = useRef(false);
  const now = useRef({ keys, indexes, layout, rowSize });
  now.current = { keys, indexes, layout, rowSize };

  // The rows' places for screen readers, and the padding and gaps that stand for the rows not drawn. Written on
  // the elements once drawn rather than drawn with the rows: a row added at the top moves every place, and the rows
  // themselves are then left as they are.
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    const items = el.children;
    if (total === 0) {
      // Not this hook's rows (a screen draws its own while the list is empty): kept rows lose what it wrote.
      el.style.paddingTop = el.style.paddingBottom = '';
      for (const row of items) {
        row.removeAttribute('aria-setsize');
        row.removeAttribute('aria-posinset');
        (row as HTMLElement).style.marginTop = '';
      }
      return;
    }
    if (items.length !== indexes.length) return;
    const long = total > shortList;
    const { starts } = layout;
    for (let k = 0; k < items.length; k++) {
      const row = items[k] as HTMLElement;
      const i = indexes[k];
      if (long) {
        const place = String(i + 1);
        if (row.getAttribute('aria-posinset') !== place) row.setAttribute('aria-posinset', place);
        if (row.getAttribute('aria-setsize') !== String(total)) row.setAttribute('aria-setsize', String(total));
      } else if (row.hasAttribute('aria-setsize')) {
        row.removeAttribute('aria-setsize');
        row.removeAttribute('aria-posinset');
      }
      // A focused row far from the others stands at its place, the rows between it and them not drawn.
      const skipped = k > 0 && i !== indexes[k - 1] + 1 ? starts[i] - starts[indexes[k - 1] + 1] : 0;
      const margin = skipped > 0 ? `${skipped}px` : '';
      if (row.style.marginTop !== margin) row.style.marginTop = margin;
    }
    const top = starts[indexes[0]];
    const bottom = starts[total] - starts[indexes[indexes.length - 1] + 1];
    el.style.paddingTop = top > 0 ? `${top}px` : '';
    // The view is kept on its rows here, when their padding changes (the browser's own anchoring would move it twice).
    el.style.overflowAnchor = 'none';
    el.style.paddingBottom = bottom > 0 ? `${bottom}px` : '';
    // A view at the page's end stays there as the rows' heights change what the list stands for.
    if (keepEnd.current) {
      keepEnd.current = false;
      window.scrollTo({ top: document.documentElement.scrollHeight });
    }

    // The focus fell with its row: to the row in its place.
    const h = held.current;
    const active = document.activeElement;
    if (h && !h.element.isConnected && (active === null || active === document.body)) {
      held.current = null;
      const at = indexes.indexOf(keys.indexOf(h.key) >= 0 ? keys.indexOf(h.key) : Math.min(h.index, total - 1));
      const controls = at >= 0 ? controlsOf(items[at]) : [];
      const next = controls[h.control] ?? controls[0];
      if (next) next.focus();
      else {
        el.tabIndex = -1;
        el.focus();
      }
    }
  });

  // The last row gone with the focus: what stands in the list's place takes it, else what adds to it, else the list.
  useLayoutEffect(() => {
    const h = held.current;
    if (total > 0 || !h || h.element.isConnected) return;
    held.current = null;
    if (document.activeElement !== null && document.activeElement !== document.body) return;
    const adder = add?.current?.isConnected ? tabStops(add.current)[0] : undefined;
    if (empty.current?.isConnected) empty.current.focus();
    else if (adder) adder.focus();
    else if (list.current?.isConnected) {
      list.current.tabIndex = -1;
      list.current.focus();
    }
  }, [total]);

  // Read after a scroll, at a change of the window's size, and after each drawing, always once its frame has
  // been painted: a list drawn again before its effects ran (a second answer coming in) runs them at once.
  const update = useRef(() => {
    const el = list.current;
    const { keys, indexes, layout, rowSize } = now.current;
    const items = el?.children;
    if (!el || !el.isConnected || !items || items.length !== indexes.length || items.length === 0) return;
    const box = el.getBoundingClientRect();
    // A list not laid out (hidden) has no view to follow.
    if (box.height === 0) return;
    const atEnd =
      window.scrollY > 0 &&
      (window.scrollY + viewHeight() >= document.documentElement.scrollHeight - 1 || window.scrollY === seen.current.end);
    const gap = parseFloat(getComputedStyle(el).rowGap) || 0;
    let changed = false;
    let first: { index: number; top: number } | null = null;
    for (let k = 0; k < items.length; k++) {
      const rect = items[k].getBoundingClientRect();
      const key = keys[indexes[k]];
      if (measured.current.get(key) !== rect.height) {
        measured.current.set(key, rect.height);
        changed = true;
      }
      if (first === null && rect.bottom > 0) first = { index: indexes[k], top: rect.top - box.top };
    }
    const total = keys.length;
    let next = changed || gap !== seen.current.gap ? layoutOf(keys, measured.current, rowSize, gap) : layout;
    // Rows measured as they were reckoned (the common case, rows alike) change no place: nothing to draw again.
    const near = (a: number, b: number) => Math.abs(a - b) < 0.5;
    const last = indexes[indexes.length - 1] + 1;
    changed = next !== layout && !(near(next.starts[total], layout.starts[total]) && near(next.starts[indexes[0]], layout.starts[indexes[0]]) && near(next.starts[last], layout.starts[last]));
    if (!changed) next = layout;
    let top = -box.top;
    // Rows measured taller or shorter than reckoned move those below them, and the mean height the rows above
    // are reckoned at: the first row in view keeps its place on the screen.
    // At the page's end, the end stays in view instead, once the list is drawn again.
    keepEnd.current = changed && atEnd;
    const moved = changed && !atEnd && first && box.top < 0 ? next.starts[first.index] - first.top : 0;
    if (Math.abs(moved) >= 0.5) {
      window.scrollBy(0, moved);
      top += moved;
    }
    seen.current = { view: { top, height: viewHeight() }, gap, end: atEnd ? window.scrollY : null };
    // Drawn again only when the rows to draw or their places change, not at each step of a scroll.
    const nextRun = runToDraw(next, seen.current.view, run.current, rowSize);
    if (changed || nextRun.from !== run.current.from || nextRun.to !== run.current.to) setVersion((v) => v + 1);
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
  }, [indexes, total, layout]);
  useEffect(() => {
    const scrolled = () => schedule.current();
    // Which control of which row has the focus, kept while the focus stays in the list (or falls with its row).
    const focusIn = (e: FocusEvent) => {
      const el = list.current;
      const row = el && rowOf(el, e.target as Node);
      if (!el || !row) {
        if (held.current?.element.isConnected) held.current = null;
        return;
      }
      const k = [...el.children].indexOf(row);
      const { keys, indexes } = now.current;
      const index = indexes[k];
      if (index === undefined) return;
      held.current = { key: keys[index], index, control: controlsOf(row).indexOf(e.target as HTMLElement), element: e.target as Element };
      // The focus moved the view to its row: the rows beyond it are drawn before the next key, which a
      // frame's wait would let run past the last one drawn.
      update.current();
    };
    const focusOut = (e: FocusEvent) => {
      const left = e.target as Element;
      if (held.current?.element !== left || e.relatedTarget) return;
      // Focus gone to nothing: kept only if it went because its row was taken out, or its control
      // disabled while the row's removal runs (the browser drops the focus of a disabled control).
      queueMicrotask(() => {
        const disabled = (left as HTMLButtonElement).disabled === true;
        if (held.current?.element === left && left.isConnected && document.activeElement !== left && !disabled) held.current = null;
      });
    };
    // A listener of this list's own: the document keeps one copy of a function added twice, so a
    // shared one would go with the first list to go, for every list still drawn. The first to run
    // takes the key; the others find it taken.
    const ends = (e: KeyboardEvent) => toEnds(e);
    document.addEventListener('scroll', scrolled, { capture: true, passive: true });
    document.addEventListener('keydown', ends);
    window.addEventListener('resize', scrolled);
    document.addEventListener('focusin', focusIn);
    document.addEventListener('focusout', focusOut);
    return () => {
      const p = pending.current;
      cancelAnimationFrame(p.frame);
      window.clearTimeout(p.timer);
      p.frame = p.timer = 0;
      document.removeEventListener('scroll', scrolled, { capture: true });
      document.removeEventListener('keydown', ends);
      window.removeEventListener('resize', scrolled);
      document.removeEventListener('focusin', focusIn);
      document.removeEventListener('focusout', focusOut);
    };
  }, []);
  return { indexes, list, total, empty };
}

/**
 * A list drawn a window at a time (`drawn`), or while it has no row (`count`,
 * else the rows `drawn` was given) the screen's `empty`, which says so. When
 * the last row goes with the focus, that line takes it, so a screen reader
 * reads what happened and the next Tab goes on from there, not from the top
 * of the page. `empty` is null only for a list drawn in a frame that goes with
 * its last row; `useDrawnRows` is then given what adds to it.
 */
export function RowList(props: {
  drawn: DrawnRows;
  label?: string;
  class: string;
  empty: ComponentChildren;
  count?: number;
  children: ComponentChildren;
}) {
  const { drawn } = props;
  if ((props.count ?? drawn.total) === 0) {
    if (props.empty === null) return null;
    return (
      <div ref={drawn.empty} class="row-list-empty" tabIndex={-1}>
        {props.empty}
      </div>
    );
  }
  return (
    <ul ref={drawn.list} class={props.class} aria-label={props.label}>
      {props.children}
    </ul>
  );
}

/** The rows `drawn` says to draw, in order. */
export const drawnOf = <T,>(rows: readonly T[], drawn: DrawnRows): T[] => drawn.indexes.map((i) => rows[i]);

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
