// @vitest-environment happy-dom
// Long lists drawn a window at a time, in a small list of its own.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { h as el, render } from 'preact';
import { useRef } from 'preact/hooks';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeLayout, settle, setUp, show, tearDown, type Harness } from '../screens/harness';
import { drawnOf, firstDrawn, heightOf, layoutOf, RowList, runToDraw, shortList, useDrawnRows, useKeptRows, type RowLayout } from './drawnRows';

let h: Harness;
beforeEach(() => {
  h = setUp();
});
afterEach(() => tearDown(h));

interface Item {
  id: string;
  name: string;
}
const items = (n: number, name = 'ligne'): Item[] => Array.from({ length: n }, (_, i) => ({ id: `r${i}`, name: `${name} ${i}` }));

let drawCalls = 0;
/** Rows of two buttons each, reckoned 66 px high before they are measured. */
function Rows(props: { rows: Item[] }) {
  const drawn = useDrawnRows(props.rows, (r) => r.id, 66);
  const keep = useKeptRows<Item>();
  return el(
    'ul',
    { ref: drawn.list, 'aria-label': 'Lignes' },
    drawnOf(props.rows, drawn).map((r) =>
      keep(r.id, r, () => {
        drawCalls++;
        return el('li', { key: r.id }, el('button', { type: 'button' }, r.name), el('button', { type: 'button' }, `Supprimer ${r.name}`));
      }),
    ),
  );
}

const shown = () => [...h.host.querySelectorAll('li')];
const names = () => shown().map((li) => li.querySelector('button')!.textContent);
const list = () => h.host.querySelector('ul')!;
const place = (li: Element) => Number(li.getAttribute('aria-posinset'));
const px = (value: string) => parseFloat(value) || 0;

describe('the rows to draw', () => {
  // 1,800 rows of 50 px, no gap: 90,000 px.
  const uniform = (n = 1800): RowLayout => layoutOf(items(n).map((r) => r.id), new Map(), 50, 0);
  const view = (top: number) => ({ top, height: 800 });
  const none = { from: 0, to: 0 };

  it.each([
    ['a short list, whole, even before the view is known', uniform(15), null, none, { from: 0, to: 15 }],
    ['a short list, whole, wherever the view is', uniform(shortList), view(5000), none, { from: 0, to: shortList }],
    ['before the view is known: what a window shows', uniform(), null, none, { from: 0, to: Math.ceil(800 / 50) }],
    ['the list 200 px down the window: the view and a window below', uniform(), view(-200), none, { from: 0, to: (600 + 800) / 50 }],
    ['a step down keeps what was drawn and adds what comes near', uniform(), view(400), { from: 0, to: 28 }, { from: 0, to: (400 + 1600) / 50 }],
    ['rows three windows above the view go', uniform(), view(4000), { from: 0, to: 100 }, { from: (4000 - 2400) / 50, to: (4800 + 800) / 50 }],
    ['a jump (the bar dragged) draws around the view alone', uniform(), view(45000), { from: 0, to: 40 }, { from: (45000 - 800) / 50, to: (45800 + 800) / 50 }],
    ['End: the last rows', uniform(), view(90000 - 800), { from: 0, to: 40 }, { from: (90000 - 1600) / 50, to: 1800 }],
    ['a view below the list: its last row', uniform(), view(200000), none, { from: 1799, to: 1800 }],
  ])('%s', (_what, layout, seen, drawn, expected) => {
    vi.stubGlobal('innerHeight', 800);
    expect(runToDraw(layout, seen, drawn, 50)).toEqual(expected);
  });

  it('places rows at their measured heights, the others at the mean of those measured, gaps between', () => {
    const keys = ['a', 'b', 'c', 'd'];
    const layout = layoutOf(keys, new Map([['a', 40], ['c', 80]]), 66, 6);
    // b and d at the mean, 60 px.
    expect([...layout.starts]).toEqual([0, 46, 112, 198, 264]);
    expect(heightOf(layout)).toBe(258);
    // Nothing measured: every row at the size given.
    expect(heightOf(layoutOf(keys, new Map(), 66, 0))).toBe(264);
    expect(heightOf(layoutOf([], new Map(), 66, 6))).toBe(0);
  });
});

// Rows of 50 px from 200 px down, in a window of 800 px: a window holds 16 rows.
describe('useDrawnRows', () => {
  it('draws a list no longer than a short one whole, whatever its rows are reckoned, without places', async () => {
    // 15 rows reckoned 66 px high are more than a window of 800 px shows at first (13).
    fakeLayout();
    expect(firstDrawn(66)).toBe(13);
    await show(h, el(Rows, { rows: items(15) }));
    expect(shown()).toHaveLength(15);
    expect(shown()[0].hasAttribute('aria-setsize')).toBe(false);
  });

  it('stands for all its rows from its first picture, then at their measured height', async () => {
    fakeLayout();
    act(() => render(el(Rows, { rows: items(1800) }), h.host));
    const first = shown().length;
    expect(first).toBe(firstDrawn(66));
    expect(px(list().style.paddingBottom)).toBe((1800 - first) * 66);
    await settle();
    // Measured at 50 px: the rows not drawn are reckoned so too.
    const last = place(shown().at(-1)!);
    expect(px(list().style.paddingBottom)).toBe((1800 - last) * 50);
    // Screen readers hear the whole list's size and each row's place in it.
    expect(shown()[0].getAttribute('aria-setsize')).toBe('1800');
  });

  it('reaches any row by a jump of the view, at the place the list has it, and the last one at its end', async () => {
    const view = fakeLayout();
    await show(h, el(Rows, { rows: items(1800) }));
    // The bar dragged half way: the row at the view's top is drawn where the whole list has it.
    await view.scrollTo(view.rowAt(900));
    const row = shown().find((li) => place(li) === 900)!;
    expect(row.getBoundingClientRect().top).toBe(0);
    expect(shown().length).toBeLessThan(60);
    // End: the last row, at the list's foot.
    const end = 200 + 1800 * 50;
    await view.scrollTo(end - 800);
    expect(names().at(-1)).toBe('ligne 1799');
    expect(shown().at(-1)!.getBoundingClientRect().bottom).toBe(800);
    expect(list().style.paddingBottom).toBe('');
  });

  it('keeps the rows in view where they are when rows measured there change what the rows above are reckoned', async () => {
    // The first rows are 50 px high, those from the 100th on 150 px: measured, they raise the mean height.
    const view = fakeLayout({ heightOf: (li) => (Number(li.getAttribute('aria-posinset')) > 100 ? 150 : 50) });
    await show(h, el(Rows, { rows: items(1800) }));
    // The bar dragged to where row 300 would be at 50 px a row.
    await view.scrollTo(view.rowAt(300));
    const row = (n: number) => shown().find((li) => place(li) === n);
    const atTop = shown().find((li) => li.getBoundingClientRect().bottom > 0)!;
    const [which, top] = [place(atTop), atTop.getBoundingClientRect().top];
    await settle();
    // The rows above are now reckoned taller: the list's padding grew, and the view followed it.
    expect(view.scrolled()).toBeGreaterThan(view.rowAt(300));
    expect(row(which)?.getBoundingClientRect().top).toBeCloseTo(top);
  });

  it('measures the view once the drawing is painted, never while drawing', async () => {
    fakeLayout();
    const measured = vi.mocked(Element.prototype.getBoundingClientRect);
    // A list drawn again before its effects ran runs them in that drawing: a measure there forced a layout.
    act(() => render(el(Rows, { rows: items(150) }), h.host));
    act(() => render(el(Rows, { rows: items(151) }), h.host));
    expect(measured).not.toHaveBeenCalled();
    await settle();
    expect(measured).toHaveBeenCalled();
  });

  it('takes out the rows far above the view, keeping their height, and draws them again as the view comes back', async () => {
    const view = fakeLayout();
    await show(h, el(Rows, { rows: items(400) }));
    for (let y = 800; y <= view.rowAt(300); y += 800) await view.scrollTo(y);
    const first = place(shown()[0]);
    // The view is at row 300: the rows more than three windows above it are out, their height is the padding.
    expect(first).toBeGreaterThan(200);
    expect(px(list().style.paddingTop)).toBe((first - 1) * 50);
    expect(shown().some((li) => li.textContent?.startsWith('ligne 299'))).toBe(true);

    // Back to the top in one jump: the first rows again, those far below out with their height.
    await view.scrollTo(0);
    expect(names()[0]).toBe('ligne 0');
    expect(list().style.paddingTop).toBe('');
    expect(list().getBoundingClientRect().height).toBe(400 * 50);
  });

  it('keeps the row that holds the focus drawn in its place, the rows between it and the view left out', async () => {
    const view = fakeLayout();
    await show(h, el(Rows, { rows: items(400) }));
    act(() => shown()[4].querySelector('button')!.focus());
    await view.scrollTo(view.rowAt(300));
    expect(names()[0]).toBe('ligne 4');
    expect(document.activeElement?.textContent).toBe('ligne 4');
    expect(shown().length).toBeLessThan(60);
    // The next row drawn stands where the list has it.
    const next = shown()[1];
    expect(next.getBoundingClientRect().top).toBe(view.rowAt(place(next)) - view.rowAt(300));
    // Once the focus has left, the row goes.
    act(() => (document.activeElement as HTMLElement).blur());
    await view.scrollTo(view.rowAt(300) + 10);
    expect(place(shown()[0])).toBeGreaterThan(200);
  });

  it('gives the focus of a row taken out to the same control of the row in its place, the last row, then the list', async () => {
    fakeLayout();
    let rows = items(3);
    await show(h, el(Rows, { rows }));
    const remove = async (id: string) => {
      rows = rows.filter((r) => r.id !== id);
      await show(h, el(Rows, { rows }));
    };
    // The second control of the first row: the same control of the next row.
    act(() => shown()[0].querySelectorAll('button')[1].focus());
    await remove('r0');
    expect(document.activeElement?.textContent).toBe('Supprimer ligne 1');
    // The last row: the one before it.
    act(() => shown()[1].querySelector('button')!.focus());
    await remove('r2');
    expect(document.activeElement?.textContent).toBe('ligne 1');
    // None left: the list.
    await remove('r1');
    expect(document.activeElement).toBe(list());
    // A focus the user moved away stays where it went.
    rows = items(2);
    await show(h, el(Rows, { rows }));
    act(() => shown()[0].querySelector('button')!.focus());
    act(() => (document.activeElement as HTMLElement).blur());
    await settle();
    await remove('r0');
    expect(document.activeElement).toBe(document.body);
  });

  /** The rows as a screen draws them: with the line that says none is left, or in a frame that goes with them. */
  function Listed(props: { rows: Item[]; framed?: boolean }) {
    const add = useRef<HTMLDivElement>(null);
    const drawn = useDrawnRows(props.rows, (r) => r.id, 66, props.framed ? add : undefined);
    const list = el(RowList, {
      drawn,
      class: 'lignes',
      label: 'Lignes',
      empty: props.framed ? null : el('p', null, 'Aucune ligne.'),
      children: drawnOf(props.rows, drawn).map((r) => el('li', { key: r.id }, el('button', { type: 'button' }, `Supprimer ${r.name}`))),
    });
    return el(
      'div',
      null,
      el('div', { ref: add }, el('input', { 'aria-label': 'Nouvelle ligne' })),
      props.framed && props.rows.length === 0 ? null : el('section', null, list),
    );
  }

  it.each([
    ['the line that says the list is empty', false, () => h.host.querySelector('.row-list-empty')],
    ["what adds to a list whose frame goes with it", true, () => h.host.querySelector('input')],
  ])('gives the focus of the last row taken out to %s', async (_, framed, expected) => {
    fakeLayout();
    await show(h, el(Listed, { rows: items(1), framed }));
    act(() => h.host.querySelector<HTMLButtonElement>('li button')!.focus());
    await show(h, el(Listed, { rows: [], framed }));
    expect(document.activeElement).toBe(expected());
    expect(document.activeElement?.textContent ?? '').toBe(framed ? '' : 'Aucune ligne.');
  });

  it('is what every screen draws its lists with: none attaches a list drawn a window at a time itself', () => {
    const src = join(__dirname, '..');
    const files = readdirSync(src, { recursive: true, encoding: 'utf8' }).filter((f) => f.endsWith('.tsx') && !f.startsWith('lib'));
    const own = files.filter((f) => /ref=\{[\w.]*\.list\}/.test(readFileSync(join(src, f), 'utf8')));
    expect(own).toEqual([]);
  });

  it('moves the places of the rows drawn when one is added at the top, without drawing them again', async () => {
    fakeLayout({ viewHeight: 100 });
    const rows = items(shortList + 1);
    await show(h, el(Rows, { rows }));
    drawCalls = 0;
    await show(h, el(Rows, { rows: [{ id: 'new', name: 'nouvelle' }, ...rows] }));
    expect(drawCalls).toBe(1);
    expect(place(shown()[0])).toBe(1);
    expect(names()[1]).toBe('ligne 0');
    expect(place(shown()[1])).toBe(2);
    expect(shown()[1].getAttribute('aria-setsize')).toBe(String(shortList + 2));
  });
});

describe('End and Home', () => {
  /**
   * A long list below a text field, in a page whose height is the list's (from 200 px down) and
   * whose scroll is the fake view's; the window's scrollTo moves the view, as far as the page goes.
   */
  async function listBesideField(heightOf?: (row: Element) => number) {
    const view = fakeLayout(heightOf ? { heightOf } : {});
    const pageHeight = () => 200 + list().getBoundingClientRect().height;
    vi.spyOn(document.documentElement, 'scrollHeight', 'get').mockImplementation(pageHeight);
    vi.spyOn(window, 'scrollY', 'get').mockImplementation(() => view.scrolled());
    const scrolls: number[] = [];
    vi.spyOn(window, 'scrollTo').mockImplementation(((to: ScrollToOptions) => {
      scrolls.push(to.top ?? 0);
      window.scrollBy(0, Math.min(to.top ?? 0, pageHeight() - 800) - view.scrolled());
    }) as typeof window.scrollTo);
    const rows = items(1800);
    // `beside`: another list drawn by a component of its own after this one.
    const page = (beside?: Item[]) =>
      el('div', null, el('input', { type: 'text', 'aria-label': 'Note' }), el(Rows, { rows }), beside ? el('section', null, el(Rows, { rows: beside })) : null);
    await show(h, page());
    return { view, scrolls, pageHeight, redraw: (beside?: Item[]) => show(h, page(beside)) };
  }
  const press = (at: Element, key: string, mods: KeyboardEventInit = { ctrlKey: true }) => {
    const e = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...mods });
    act(() => void at.dispatchEvent(e));
    return e;
  };
  const lastBottom = () => shown().at(-1)!.getBoundingClientRect().bottom;

  it.each([
    ['Ctrl+End and Ctrl+Home', { ctrlKey: true }],
    ['End and Home', {}],
  ])('%s take the window to the list\'s last row at once and back to its top, from a row or from the page', async (_what, mods) => {
    const { view, scrolls, pageHeight } = await listBesideField();
    const end = press(shown()[0].querySelector('button')!, 'End', mods);
    await settle();
    expect(end.defaultPrevented).toBe(true);
    expect(scrolls[0]).toBeGreaterThanOrEqual(pageHeight());
    expect(names().at(-1)).toBe('ligne 1799');
    expect(lastBottom()).toBe(800);
    press(document.body, 'Home', mods);
    await settle();
    expect(view.scrolled()).toBe(0);
    expect(names()[0]).toBe('ligne 0');
  });

  it('keep the view at the end when the last rows, once drawn, are taller than reckoned', async () => {
    const { view, pageHeight } = await listBesideField((li) => (Number(li.getAttribute('aria-posinset')) > 1700 ? 150 : 50));
    const reckoned = pageHeight();
    press(document.body, 'End');
    // Drawn there, the last rows make the list taller, and the mean the others are reckoned at.
    for (let i = 0; i < 4; i++) await settle(20);
    expect(pageHeight()).toBeGreaterThan(reckoned);
    expect(names().at(-1)).toBe('ligne 1799');
    expect(lastBottom()).toBe(800);
    expect(view.scrolled()).toBe(pageHeight() - 800);
  });

  it.each([
    ['with Shift, which extends a selection', 'list', 'End', { ctrlKey: true, shiftKey: true }],
    ['in a text field, where they move the caret', 'field', 'End', { ctrlKey: true }],
    ['in a text field, Home alone', 'field', 'Home', {}],
  ] as const)('are left alone: %s', async (_what, where, key, mods) => {
    const { scrolls } = await listBesideField();
    const at = where === 'field' ? h.host.querySelector('input')! : shown()[0].querySelector('button')!;
    expect(press(at, key, mods).defaultPrevented).toBe(false);
    expect(scrolls).toEqual([]);
  });

  it('are left to a control that took them first, and to no list once it is gone', async () => {
    const { scrolls } = await listBesideField();
    const row = shown()[0];
    row.addEventListener('keydown', (e) => e.preventDefault());
    press(row.querySelector('button')!, 'End');
    expect(scrolls).toEqual([]);
    act(() => render(null, h.host));
    press(document.body, 'End');
    expect(scrolls).toEqual([]);
  });

  it('move the view once with two lists drawn, and still once the other one went', async () => {
    const { scrolls, pageHeight, redraw } = await listBesideField();
    await redraw(items(2, 'autre'));
    press(document.body, 'End');
    press(document.body, 'Home');
    expect(scrolls).toHaveLength(2);
    await redraw();
    expect(press(document.body, 'End').defaultPrevented).toBe(true);
    expect(scrolls[2]).toBeGreaterThanOrEqual(pageHeight());
  });
});

describe('useKeptRows', () => {
  it('draws again only the rows whose values changed', async () => {
    fakeLayout();
    drawCalls = 0;
    await show(h, el(Rows, { rows: items(3) }));
    expect(drawCalls).toBe(3);
    // Read again: new records, one of them changed.
    const again = items(3);
    again[1] = { ...again[1], name: 'changée' };
    await show(h, el(Rows, { rows: again }));
    expect(drawCalls).toBe(4);
    expect(names()).toEqual(['ligne 0', 'changée', 'ligne 2']);
  });
});
