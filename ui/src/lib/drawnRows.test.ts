// @vitest-environment happy-dom
// Long lists drawn a window at a time, in a small list of its own.
import { h as el, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeLayout, settle, setUp, show, tearDown, type Harness } from '../screens/harness';
import { firstRows, moreRows, useDrawnRows, useKeptRows } from './drawnRows';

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
function Rows(props: { rows: Item[]; restart?: string }) {
  const drawn = useDrawnRows(props.rows, props.restart);
  const keep = useKeptRows<Item>();
  return el(
    'ul',
    { ref: drawn.list, 'aria-label': 'Lignes' },
    props.rows.slice(drawn.from, drawn.to).map((r) =>
      keep(r.id, r, () => {
        drawCalls++;
        return el('li', { key: r.id }, el('button', { type: 'button' }, r.name));
      }),
    ),
  );
}

const shown = () => [...h.host.querySelectorAll('li')];
const list = () => h.host.querySelector('ul')!;
const place = (li: Element) => Number(li.getAttribute('aria-posinset'));

// Rows of 50 px from 200 px down, in a window of 800 px: a window holds 16 rows.
describe('useDrawnRows', () => {
  it('draws the rows of the window and one more window, then more as the view nears the last, down to the end', async () => {
    const view = fakeLayout();
    const rows = items(150);
    await show(h, el(Rows, { rows }));
    // 20 rows reach 1,200 px, short of a window below the view (1,600 px): a page more follows.
    expect(shown()).toHaveLength(firstRows + moreRows);
    // Screen readers hear the whole list's size and each row's place in it.
    expect(shown()[0].getAttribute('aria-setsize')).toBe('150');
    expect(place(shown()[firstRows + moreRows - 1])).toBe(firstRows + moreRows);
    for (let y = 800; y <= view.rowAt(150); y += 800) await view.scrollTo(y);
    expect(shown().at(-1)!.textContent).toBe('ligne 149');
    expect(place(shown().at(-1)!)).toBe(150);
  });

  it('measures the view once the drawing is painted, never while drawing', async () => {
    fakeLayout();
    const measured = vi.mocked(Element.prototype.getBoundingClientRect);
    // A list drawn again before its effects ran runs them in that drawing: a measure there forced a layout.
    act(() => render(el(Rows, { rows: items(150) }), h.host));
    act(() => render(el(Rows, { rows: items(151) }), h.host));
    expect(measured).not.toHaveBeenCalled();
    expect(shown()).toHaveLength(firstRows);
    await settle();
    expect(measured).toHaveBeenCalled();
    expect(shown()).toHaveLength(firstRows + moreRows);
  });

  it('takes out the rows far above the view, keeping their height, and draws them again as the view comes back', async () => {
    const view = fakeLayout();
    await show(h, el(Rows, { rows: items(400) }));
    for (let y = 800; y <= view.rowAt(300); y += 800) await view.scrollTo(y);
    const first = place(shown()[0]);
    // The view is at row 300: the rows more than three windows above it are out, their height is the padding.
    expect(first).toBeGreaterThan(200);
    expect((first - 1) % firstRows).toBe(0);
    expect(list().style.paddingTop).toBe(`${(first - 1) * 50}px`);
    expect(shown().length).toBeLessThan(200);
    expect(shown().some((li) => li.textContent === 'ligne 299')).toBe(true);

    // Back to the top in one jump: the first rows again, those far below out with their height.
    await view.scrollTo(0);
    expect(shown()[0].textContent).toBe('ligne 0');
    expect(place(shown()[0])).toBe(1);
    expect(list().style.paddingTop).toBe('');
    const last = place(shown().at(-1)!);
    expect(last).toBeLessThan(200);
    const drawnBelow = shown().length;
    expect(list().style.paddingBottom).not.toBe('');
    // The list keeps its whole height: what was reached, drawn or not.
    expect(list().getBoundingClientRect().height).toBeGreaterThanOrEqual(drawnBelow * 50);

    // Down again: the rows taken out below come back where a whole list has them.
    let y = 0;
    while (y + 800 <= view.rowAt(300)) await view.scrollTo((y += 800));
    const row = shown().find((li) => li.textContent === 'ligne 299')!;
    expect(place(row)).toBe(300);
    expect(row.getBoundingClientRect().top).toBe(view.rowAt(300) - y);
  });

  it('never takes out the row that holds the focus', async () => {
    const view = fakeLayout();
    await show(h, el(Rows, { rows: items(400) }));
    act(() => shown()[4].querySelector('button')!.focus());
    for (let y = 800; y <= view.rowAt(300); y += 800) await view.scrollTo(y);
    expect(shown()[0].textContent).toBe('ligne 0');
    expect(document.activeElement?.textContent).toBe('ligne 4');
    // Once the focus has left, the rows far above go.
    act(() => (document.activeElement as HTMLElement).blur());
    await view.scrollTo(view.rowAt(300) + 10);
    expect(place(shown()[0])).toBeGreaterThan(200);
  });

  it('keeps what was drawn when the list is read again, and starts again at a new search', async () => {
    const view = fakeLayout();
    await show(h, el(Rows, { rows: items(400), restart: 'a' }));
    for (let y = 800; y <= view.rowAt(300); y += 800) await view.scrollTo(y);
    const first = place(shown()[0]);
    // The same list read again after a change, one row fewer.
    await show(h, el(Rows, { rows: items(399), restart: 'a' }));
    expect(place(shown()[0])).toBe(first);
    expect(shown()[0].getAttribute('aria-setsize')).toBe('399');
    await view.scrollTo(0);
    await show(h, el(Rows, { rows: items(399), restart: 'ab' }));
    expect(shown()[0].textContent).toBe('ligne 0');
    expect(list().style.paddingTop).toBe('');
    expect(list().style.paddingBottom).toBe('');
  });

  it('draws a short list whole, without places', async () => {
    fakeLayout();
    await show(h, el(Rows, { rows: items(3) }));
    expect(shown()).toHaveLength(3);
    expect(shown()[0].hasAttribute('aria-setsize')).toBe(false);
  });

  it('moves the places of the rows drawn when one is added at the top, without drawing them again', async () => {
    fakeLayout({ viewHeight: 100 });
    const rows = items(firstRows + 1);
    await show(h, el(Rows, { rows }));
    drawCalls = 0;
    await show(h, el(Rows, { rows: [{ id: 'new', name: 'nouvelle' }, ...rows] }));
    expect(drawCalls).toBe(1);
    expect(place(shown()[0])).toBe(1);
    expect(shown()[1].textContent).toBe('ligne 0');
    expect(place(shown()[1])).toBe(2);
    expect(shown()[1].getAttribute('aria-setsize')).toBe(String(firstRows + 2));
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
    expect(shown().map((li) => li.textContent)).toEqual(['ligne 0', 'changée', 'ligne 2']);
  });
});
