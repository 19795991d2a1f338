// @vitest-environment happy-dom
// Where the focus goes when the page draws again what held it, and focus moves
// made in the commit that draws their element rather than a frame later.
import { h, render } from 'preact';
import { useRef, useState } from 'preact/hooks';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useInlineConfirmation } from './confirm';
import { focusKey, focusWhenDrawn, keepFocusAcrossRedraws, useFocusInside } from './focus';

let host: HTMLElement;
let stop: () => void;
beforeEach(() => {
  host = document.createElement('div');
  document.body.append(host);
  stop = keepFocusAcrossRedraws();
});
afterEach(() => {
  act(() => render(null, host));
  host.remove();
  stop();
  vi.useRealTimers();
});

// The observer answers once the present task's changes are done.
const observed = () => act(async () => void (await Promise.resolve()));

/** Two day columns, the block of each appointment in the column of its day (as the agenda draws them). */
function Columns(props: { days: Record<string, string[]> }) {
  return h(
    'div',
    null,
    Object.entries(props.days).map(([day, ids]) =>
      h(
        'section',
        { key: day, 'aria-label': day },
        ids.map((id) => h('button', { key: id, ...focusKey(`appointment-${id}`) }, id)),
      ),
    ),
    h('button', { id: 'other' }, 'ailleurs'),
  );
}

const show = (days: Record<string, string[]>) => act(() => render(h(Columns, { days }), host));
const button = (text: string) => [...host.querySelectorAll('button')].find((b) => b.textContent === text)!;

describe('the focus across redraws', () => {
  it('stays with a thing drawn again in another place, and on the page only when it is gone for good', async () => {
    show({ mon: ['a', 'b'], tue: [] });
    button('a').focus();
    show({ mon: ['b'], tue: ['a'] });
    await observed();
    expect(document.activeElement).toBe(button('a'));
    expect(document.activeElement!.closest('section')!.getAttribute('aria-label')).toBe('tue');
    // Moved inside its own column, ahead of another (the same element taken out and put back).
    show({ mon: ['b'], tue: ['c', 'a'] });
    show({ mon: ['b'], tue: ['a', 'c'] });
    await observed();
    expect(document.activeElement).toBe(button('a'));
    show({ mon: ['b'], tue: ['c'] });
    await observed();
    expect(document.activeElement).toBe(document.body);
  });

  it('leaves a focus the user or the page moved elsewhere meanwhile, and a press on the background', async () => {
    show({ mon: ['a'], tue: [] });
    button('a').focus();
    button('ailleurs').focus();
    show({ mon: [], tue: ['a'] });
    await observed();
    expect(document.activeElement).toBe(button('ailleurs'));

    button('a').focus();
    act(() => void host.dispatchEvent(new Event('pointerdown', { bubbles: true })));
    button('a').blur();
    show({ mon: ['a'], tue: [] });
    await observed();
    expect(document.activeElement).toBe(document.body);
  });

  it('hands the focus to a thing not drawn yet once it is, on its first control', async () => {
    function Card(props: { shown: boolean }) {
      return props.shown
        ? h('article', focusKey('invoice-7'), h('p', null, 'N° 7'), h('button', null, 'Télécharger le PDF'), h('button', null, 'Envoyer'))
        : h('form', null, h('button', { type: 'submit' }, 'Émettre la facture'));
    }
    act(() => render(h(Card, { shown: false }), host));
    button('Émettre la facture').focus();
    focusWhenDrawn('invoice-7');
    expect(document.activeElement).toBe(button('Émettre la facture'));
    act(() => render(h(Card, { shown: true }), host));
    await observed();
    expect(document.activeElement).toBe(button('Télécharger le PDF'));
  });
});

describe('a form opened in place of its button', () => {
  let close: (handTo?: string) => void = () => undefined;
  function Form() {
    const box = useRef<HTMLFormElement>(null);
    useFocusInside(box);
    return h('form', { ref: box }, h('input', { 'aria-label': 'Acte' }), h('button', { type: 'button' }, 'Annuler'));
  }
  function Host() {
    const [open, setOpen] = useState(false);
    close = (handTo) => {
      setOpen(false);
      if (handTo) focusWhenDrawn(handTo);
    };
    return h(
      'div',
      null,
      open ? h(Form, {}) : h('button', { ...focusKey('new-invoice'), onClick: () => setOpen(true) }, 'Nouvelle facture'),
      h('article', focusKey('invoice-1'), h('button', null, 'Télécharger le PDF')),
    );
  }

  it('takes the focus as it opens, gives it back to its button drawn again, unless handed on', async () => {
    act(() => render(h(Host, {}), host));
    button('Nouvelle facture').focus();
    act(() => button('Nouvelle facture').click());
    expect(document.activeElement).toBe(host.querySelector('input'));
    button('Annuler').focus();
    act(() => close());
    await observed();
    expect(document.activeElement).toBe(button('Nouvelle facture'));

    act(() => button('Nouvelle facture').click());
    act(() => close('invoice-1'));
    await observed();
    expect(document.activeElement).toBe(button('Télécharger le PDF'));
  });
});

describe('a confirmation drawn in place of its button', () => {
  function Inline() {
    const c = useInlineConfirmation();
    return c.open
      ? h('div', { ref: c.box }, h('button', null, 'Confirmer'), h('button', { 'data-initial-focus': true }, 'Non'))
      : h('button', { ref: c.opener, onClick: c.ask }, 'Supprimer');
  }

  it('takes the focus in the commit that draws it, before any frame', async () => {
    // No frame comes: what waits for one never runs.
    vi.useFakeTimers();
    vi.stubGlobal('requestAnimationFrame', () => 0);
    try {
      render(h(Inline, {}), host);
      button('Supprimer').focus();
      button('Supprimer').click();
      await Promise.resolve(); // the redraw, as the page schedules it
      expect(document.activeElement).toBe(button('Non'));
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
