// @vitest-environment happy-dom
import { h, render, type ComponentChild } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { BackToTopButton } from './BackToTopButton';
import { ErrorLine, FileField, NoteField, TextField } from './fields';
import { HelpPopover } from './HelpPopover';
import { helpPanelWidth, placeHelpPanel } from './placement';
import { radioStep, radioTabIndex } from './radio';
import { SectionCard } from './structure';

let host: HTMLElement | null = null;

function mount(node: ComponentChild): HTMLElement {
  host = document.createElement('div');
  document.body.append(host);
  act(() => render(node, host!));
  return host;
}

afterEach(() => {
  if (host) act(() => render(null, host!));
  host?.remove();
  host = null;
});

const noop = () => undefined;

describe('fields', () => {
  it('ErrorLine shows nothing for an empty text and an alert for a message', () => {
    expect(mount(h(ErrorLine, { message: '' })).innerHTML).toBe('');
    act(() => render(h(ErrorLine, { message: null }), host!));
    expect(host!.innerHTML).toBe('');
    act(() => render(h(ErrorLine, { message: 'Code incorrect.' }), host!));
    const alert = host!.querySelector('[role=alert]')!;
    expect(alert.textContent).toBe('Code incorrect.');
  });

  it('a required TextField shows a star hidden from assistive technology and names its help', () => {
    const el = mount(h(TextField, { label: 'Nom', value: '', onChange: noop, required: true, help: 'Le nom de famille.' }));
    const label = el.querySelector('label')!;
    expect(label.textContent).toBe('Nom *');
    expect(label.querySelector('[aria-hidden=true]')!.textContent).toBe(' *');
    const input = el.querySelector('input')!;
    expect(label.getAttribute('for')).toBe(input.id);
    expect(input.required).toBe(true);
    expect(input.getAttribute('autocomplete')).toBe('off');
    expect(el.querySelector('button')!.getAttribute('aria-label')).toBe('Aide : Nom');
  });

  it('a FileField is one French button named by its label; the input behind it is out of sight, of Tab and of the accessibility tree', () => {
    let chosen: HTMLInputElement | null = null;
    const props = { label: 'Fichier', accept: 'application/pdf', chosen: null, onChoose: (i: HTMLInputElement) => (chosen = i) };
    const el = mount(h(FileField, props));
    const input = el.querySelector('input')!;
    expect(input.type).toBe('file');
    expect(input.accept).toBe('application/pdf');
    expect(input.classList.contains('visually-hidden')).toBe(true);
    expect(input.tabIndex).toBe(-1);
    expect(input.getAttribute('aria-hidden')).toBe('true');
    expect(input.labels?.length ?? 0).toBe(0);
    const button = el.querySelector('button')!;
    expect(el.querySelector('label')!.control).toBe(button);
    expect(button.type).toBe('button');
    expect(button.textContent).toBe('Choisir un fichier');
    expect(button.tabIndex).toBe(0);
    // The window reads the field's file types from the input the focused control names.
    expect(document.getElementById(button.dataset.fileInput!)).toBe(input);
    const name = el.querySelector(`#${CSS.escape(button.getAttribute('aria-describedby')!)}`)!;
    expect(name.textContent).toBe('Aucun fichier choisi');

    let opened = 0;
    input.click = () => void opened++;
    act(() => button.click());
    expect(opened).toBe(1);
    expect(document.activeElement).toBe(button);
    act(() => {
      input.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(chosen).toBe(input);
    act(() => render(h(FileField, { ...props, chosen: 'radio.pdf' }), host!));
    expect(name.textContent).toBe('radio.pdf');
    act(() => render(h(FileField, { ...props, disabled: true }), host!));
    expect(button.disabled && input.disabled).toBe(true);
  });

  it('a TextField without help has no help button and reports what is typed', () => {
    let typed = '';
    const el = mount(h(TextField, { label: 'Ville', value: '', onChange: (v: string) => (typed = v) }));
    expect(el.querySelector('button')).toBeNull();
    const input = el.querySelector('input')!;
    input.value = 'Nantes';
    act(() => {
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(typed).toBe('Nantes');
  });

  it('a refused TextField is marked invalid and described by its message, shown under it', () => {
    const message = 'Champ « Poids » : valeur invraisemblable (entre 1 et 500).';
    const el = mount(h(TextField, { label: 'Poids (kg)', value: '900', onChange: noop, error: message }));
    const input = el.querySelector('input')!;
    expect(input.getAttribute('aria-invalid')).toBe('true');
    const line = el.querySelector(`[id="${input.getAttribute('aria-describedby')}"]`)!;
    expect(line.getAttribute('role')).toBe('alert');
    expect(line.textContent).toBe(message);
    expect(input.nextElementSibling).toBe(line);

    act(() => render(h(TextField, { label: 'Poids (kg)', value: '62', onChange: noop, error: null }), host!));
    expect(input.hasAttribute('aria-invalid')).toBe(false);
    expect(input.hasAttribute('aria-describedby')).toBe(false);
    expect(el.querySelector('[role=alert]')).toBeNull();
  });

  it.each([
    ['   ', false, 'note-field'],
    ['', true, 'note-field'],
    ['Lombalgie', false, 'note-field is-filled'],
    ['Lombalgie', true, 'note-field is-alert'],
  ])('NoteField holding %j with alert %s looks %s', (value, alert, look) => {
    const el = mount(h(NoteField, { label: 'Allergies', value, onChange: noop, alert }));
    expect(el.firstElementChild!.className).toBe(look);
    expect(el.querySelector('textarea')!.getAttribute('placeholder')).toBe('Ajouter…');
    expect(el.querySelector('textarea')!.getAttribute('autocomplete')).toBe('off');
  });
});

describe('SectionCard', () => {
  it('names its help button after its title', () => {
    const el = mount(h(SectionCard, { title: 'Coffre', help: 'Le fichier chiffré.' }, 'contenu'));
    expect(el.querySelector('h2')!.textContent).toBe('Coffre');
    expect(el.querySelector('button')!.getAttribute('aria-label')).toBe('Que veut dire « Coffre » ?');
  });

  it('has no help button without help', () => {
    expect(mount(h(SectionCard, { title: 'Coffre' }, 'contenu')).querySelector('button')).toBeNull();
  });
});

describe('HelpPopover', () => {
  it('opens on click, describes the button by its panel, and closes on Escape', () => {
    const el = mount(h(HelpPopover, { text: 'Première ligne\nseconde ligne' }));
    const button = el.querySelector('button')!;
    expect(button.getAttribute('aria-label')).toBe('Aide');
    expect(button.getAttribute('aria-expanded')).toBe('false');
    act(() => button.click());
    const panel = document.querySelector('[role=tooltip]')!;
    expect(panel.textContent).toBe('Première ligne\nseconde ligne');
    expect(button.getAttribute('aria-expanded')).toBe('true');
    expect(button.getAttribute('aria-describedby')).toBe(panel.id);
    act(() => {
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    });
    expect(document.querySelector('[role=tooltip]')).toBeNull();
    expect(button.getAttribute('aria-expanded')).toBe('false');
  });
});

describe('help panel placement', () => {
  it.each([
    [180, false, 1200, 288],
    [181, false, 1200, 360],
    [351, false, 1200, 448],
    [601, false, 1200, 560],
    [10, true, 1200, 480],
    [181, false, 300, 284],
  ])('a text of %i characters (image %s) in a window %i wide is %i wide', (length, image, win, width) => {
    expect(helpPanelWidth(length, image, win)).toBe(width);
  });

  it('keeps a panel inside a narrow window', () => {
    const button = { left: 100, right: 124, top: 50, bottom: 74 };
    expect(placeHelpPanel(button, 284, null, 300, 800)).toEqual({ left: 8, top: 82 });
  });

  it('centres the panel under its button', () => {
    const button = { left: 500, right: 520, top: 100, bottom: 120 };
    expect(placeHelpPanel(button, 288, 100, 1200, 800)).toEqual({ left: 366, top: 128 });
  });

  it('puts the panel above a button near the bottom, or as low as fits', () => {
    const low = { left: 500, right: 520, top: 700, bottom: 720 };
    expect(placeHelpPanel(low, 288, 200, 1200, 800).top).toBe(492);
    const tall = { left: 500, right: 520, top: 100, bottom: 120 };
    expect(placeHelpPanel(tall, 288, 700, 1200, 800).top).toBe(92);
  });
});

describe('BackToTopButton', () => {
  it('shows past 400 pixels of scroll of its target and hides again', () => {
    const target = document.createElement('div');
    Object.defineProperty(target, 'scrollTop', { value: 0, writable: true });
    const el = mount(h(BackToTopButton, { target }));
    expect(el.querySelector('button')).toBeNull();
    const scrollTo = (y: number) =>
      act(() => {
        target.scrollTop = y;
        target.dispatchEvent(new Event('scroll'));
      });
    scrollTo(401);
    expect(el.querySelector('button')!.getAttribute('aria-label')).toBe('Retour en haut');
    scrollTo(400);
    expect(el.querySelector('button')).toBeNull();
  });
});

describe('radio groups', () => {
  it.each([
    ['ArrowRight', 0, 1],
    ['ArrowDown', 1, 2],
    ['ArrowRight', 2, 0],
    ['ArrowLeft', 0, 2],
    ['ArrowUp', 2, 1],
    ['Home', 2, 0],
    ['End', 0, 2],
    ['Tab', 1, null],
    [' ', 1, null],
  ])('%s from %i in a group of three goes to %j', (key, from, to) => {
    expect(radioStep(key, from, 3)).toBe(to);
  });

  it('an empty group goes nowhere', () => {
    expect(radioStep('ArrowRight', 0, 0)).toBeNull();
  });

  it('is one Tab stop: the checked button, else the first', () => {
    expect([0, 1, 2].map((i) => radioTabIndex(i, 1))).toEqual([-1, 0, -1]);
    expect([0, 1, 2].map((i) => radioTabIndex(i, -1))).toEqual([0, -1, -1]);
  });
});
