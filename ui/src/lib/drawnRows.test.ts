// @vitest-environment happy-dom
// Long lists drawn a page at a time, in a small list of its own.
import { h as el } from 'preact';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { fakeIntersections, setUp, show, tearDown, type Harness } from '../screens/harness';
import { firstRows, moreRows, RowsEnd, useDrawnRows, useKeptRows } from './drawnRows';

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
  return el('div', null, [
    el(
      'ul',
      { ref: drawn.list, 'aria-label': 'Lignes' },
      props.rows.slice(0, drawn.count).map((r) =>
        keep(r.id, r, () => {
          drawCalls++;
          return el('li', { key: r.id }, r.name);
        }),
      ),
    ),
    el(RowsEnd, { rows: drawn }),
  ]);
}

const shown = () => [...h.host.querySelectorAll('li')];

describe('useDrawnRows', () => {
  it('draws a first page, then the next each time the end comes near, until the last row', async () => {
    const view = fakeIntersections();
    const rows = items(firstRows + 2 * moreRows - 10);
    await show(h, el(Rows, { rows }));
    expect(shown()).toHaveLength(firstRows);
    // Screen readers hear the whole list's size and each row's place in it.
    expect(shown()[0].getAttribute('aria-setsize')).toBe(String(rows.length));
    expect(shown()[firstRows - 1].getAttribute('aria-posinset')).toBe(String(firstRows));
    expect(h.host.querySelector('.rows-end')).not.toBeNull();

    await view.scrollNear();
    expect(shown()).toHaveLength(firstRows + moreRows);
    await view.scrollNear();
    expect(shown()).toHaveLength(rows.length);
    expect(shown().at(-1)!.textContent).toBe(`ligne ${rows.length - 1}`);
    // Nothing left to draw: no end mark, nothing watched.
    expect(h.host.querySelector('.rows-end')).toBeNull();
    expect(view.watched()).toBe(0);
  });

  it('keeps what was drawn when the list is read again, and starts again at a new search', async () => {
    const view = fakeIntersections();
    await show(h, el(Rows, { rows: items(200), restart: 'a' }));
    await view.scrollNear();
    expect(shown()).toHaveLength(firstRows + moreRows);
    // The same list read again after a change, one row fewer.
    await show(h, el(Rows, { rows: items(199), restart: 'a' }));
    expect(shown()).toHaveLength(firstRows + moreRows);
    await show(h, el(Rows, { rows: items(199), restart: 'ab' }));
    expect(shown()).toHaveLength(firstRows);
  });

  it('draws a short list whole, with nothing to watch and no places', async () => {
    const view = fakeIntersections();
    await show(h, el(Rows, { rows: items(3) }));
    expect(shown()).toHaveLength(3);
    expect(h.host.querySelector('.rows-end')).toBeNull();
    expect(view.watched()).toBe(0);
    expect(shown()[0].hasAttribute('aria-setsize')).toBe(false);
  });

  it('moves the places of the rows drawn when one is added at the top, without drawing them again', async () => {
    fakeIntersections();
    const rows = items(firstRows + 1);
    await show(h, el(Rows, { rows }));
    drawCalls = 0;
    await show(h, el(Rows, { rows: [{ id: 'new', name: 'nouvelle' }, ...rows] }));
    expect(drawCalls).toBe(1);
    expect(shown()[0].getAttribute('aria-posinset')).toBe('1');
    expect(shown()[1].textContent).toBe('ligne 0');
    expect(shown()[1].getAttribute('aria-posinset')).toBe('2');
    expect(shown()[1].getAttribute('aria-setsize')).toBe(String(firstRows + 2));
  });
});

describe('useKeptRows', () => {
  it('draws again only the rows whose values changed', async () => {
    fakeIntersections();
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
