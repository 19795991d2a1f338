// @vitest-environment happy-dom
import { h, render } from 'preact';
import { useState } from 'preact/hooks';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { DateField, notADate } from './DateField';
import { notATime, TimeField } from './TimeField';

let host: HTMLElement | null = null;
let sent: string[] = [];
let setOutside: (v: string) => void = () => undefined;

type Field = typeof DateField | typeof TimeField;

/** A date (or time) field in a form that checks its own fields, as the page's forms do; `submitted` counts what got through. */
function Form(props: { field: Field; initial: string; submitted: () => void; required?: boolean }) {
  const [value, setValue] = useState(props.initial);
  setOutside = setValue;
  return h(
    'form',
    { noValidate: true, onSubmit: (e: Event) => (e.preventDefault(), props.submitted()) },
    h(props.field, { label: 'Date de naissance', value, required: props.required, onChange: (v: string) => (sent.push(v), setValue(v)) }),
    h('button', { type: 'submit' }, 'Enregistrer'),
  );
}

function mount(initial = '', submitted = () => undefined, required = false, field: Field = DateField) {
  host = document.createElement('div');
  document.body.append(host);
  act(() => render(h(Form, { field, initial, submitted, required }), host!));
  return host.querySelector<HTMLInputElement>('input.field-input')!;
}

function typeInto(input: HTMLInputElement, text: string) {
  act(() => {
    input.value = text;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

const blur = (input: HTMLInputElement) => act(() => void input.dispatchEvent(new Event('blur')));

afterEach(() => {
  if (host) act(() => render(null, host!));
  host?.remove();
  host = null;
  sent = [];
});

describe('DateField', () => {
  it('is labelled, looks empty when empty and shows a stored date day first', () => {
    const input = mount('', undefined, true);
    const label = host!.querySelector('label')!;
    expect(label.textContent).toBe('Date de naissance *');
    expect(label.getAttribute('for')).toBe(input.id);
    expect(input.type).toBe('text');
    expect(input.required).toBe(true);
    expect(input.value).toBe('');
    expect(input.placeholder).toBe('jj/mm/aaaa');
    act(() => setOutside('1980-04-02'));
    expect(input.value).toBe('02/04/1980');
  });

  it('passes on the date once it is whole, keeps the text as typed until the field is left', () => {
    const input = mount();
    for (const partial of ['0', '02', '0204', '020419', '0204198']) typeInto(input, partial);
    expect(sent).toEqual([]);
    typeInto(input, '02041980');
    expect(sent).toEqual(['1980-04-02']);
    expect(input.value).toBe('02041980');
    blur(input);
    expect(input.value).toBe('02/04/1980');
    typeInto(input, '');
    expect(sent).toEqual(['1980-04-02', '']);
  });

  it('says that a text is not a date once left, passes nothing on and stops the form from sending', () => {
    const submitted = vi.fn();
    const input = mount('1980-04-02', submitted);
    typeInto(input, '31/02/1980');
    expect(host!.querySelector('[role=alert]')).toBeNull(); // not while typing
    blur(input);
    expect(host!.querySelector('[role=alert]')!.textContent).toBe(notADate);
    expect(input.getAttribute('aria-invalid')).toBe('true');
    expect(input.value).toBe('31/02/1980');
    expect(sent).toEqual([]);

    act(() => host!.querySelector<HTMLButtonElement>('button[type=submit]')!.click());
    expect(submitted).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(input);

    typeInto(input, '28/02/1980');
    expect(host!.querySelector('[role=alert]')).toBeNull();
    act(() => host!.querySelector<HTMLButtonElement>('button[type=submit]')!.click());
    expect(submitted).toHaveBeenCalledTimes(1);
    expect(sent).toEqual(['1980-02-28']);
  });

  it('holds its message back while the pointer press that took the focus is down', async () => {
    vi.useFakeTimers();
    try {
      const input = mount();
      typeInto(input, '0204');
      const button = host!.querySelector<HTMLButtonElement>('button[type=submit]')!;
      act(() => void button.dispatchEvent(new Event('pointerdown', { bubbles: true })));
      blur(input);
      // Shown now, it would push the pressed button from under the pointer.
      expect(host!.querySelector('[role=alert]')).toBeNull();
      act(() => void button.dispatchEvent(new Event('pointerup', { bubbles: true })));
      await act(async () => void (await vi.runAllTimersAsync()));
      expect(host!.querySelector('[role=alert]')!.textContent).toBe(notADate);
    } finally {
      vi.useRealTimers();
    }
  });

  it('opens the calendar on the stored date and takes the date chosen there, the calendar made at its first use', () => {
    const input = mount('2026-11-16');
    const calendar = host!.querySelector<HTMLInputElement>('input.date-field-native')!;
    // No date input until the calendar is asked for: the first one costs the page's opening.
    expect(calendar.type).not.toBe('date');
    const opened = vi.fn();
    calendar.showPicker = opened;
    act(() => host!.querySelector<HTMLButtonElement>('button[aria-label="Choisir la date dans le calendrier"]')!.click());
    expect(opened).toHaveBeenCalledOnce();
    expect(calendar.type).toBe('date');
    expect(calendar.value).toBe('2026-11-16');
    act(() => {
      calendar.value = '2026-12-03';
      calendar.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(sent).toEqual(['2026-12-03']);
    expect(input.value).toBe('03/12/2026');
  });

  it('shows a date set from outside in place of what was typed', () => {
    const input = mount();
    typeInto(input, '0204');
    act(() => setOutside('2026-11-16'));
    expect(input.value).toBe('16/11/2026');
    act(() => setOutside(''));
    expect(input.value).toBe('');
  });
});

describe('TimeField', () => {
  const mountTime = (initial = '', submitted = () => undefined) => mount(initial, submitted, true, TimeField);

  it('reads the hour and the minutes as typed, passes on "HH:MM" and shows it once left', () => {
    const input = mountTime('09:00');
    expect(input.type).toBe('text');
    expect(input.value).toBe('09:00');
    for (const [typed, time] of [
      ['1130', '11:30'],
      ['0945', '09:45'],
      ['930', '09:30'],
      ['11h30', '11:30'],
      ['9 h 30', '09:30'],
      ['9h', '09:00'],
    ]) {
      sent = [];
      typeInto(input, typed);
      expect(sent.at(-1)).toBe(time);
      expect(input.value).toBe(typed);
      blur(input);
      expect(input.value).toBe(time);
      typeInto(input, '');
    }
    // Emptied without an input event, as the WebDriver's clear does, then typed again.
    typeInto(input, '1130');
    act(() => {
      input.value = '';
      input.dispatchEvent(new Event('change', { bubbles: true }));
    });
    blur(input);
    expect([input.value, sent.at(-1)]).toEqual(['', '']);
  });

  it('says that a text is no time once left, passes nothing on and stops the form from sending', () => {
    const submitted = vi.fn();
    const input = mountTime('09:00', submitted);
    typeInto(input, '1175');
    blur(input);
    expect(host!.querySelector('[role=alert]')!.textContent).toBe(notATime);
    expect(input.getAttribute('aria-invalid')).toBe('true');
    expect(sent).toEqual([]);
    act(() => host!.querySelector<HTMLButtonElement>('button[type=submit]')!.click());
    expect(submitted).not.toHaveBeenCalled();
    typeInto(input, '1115');
    act(() => host!.querySelector<HTMLButtonElement>('button[type=submit]')!.click());
    expect(submitted).toHaveBeenCalledTimes(1);
    expect(sent).toEqual(['11:15']);
  });
});

describe.each([
  ['DateField', DateField, '31/02/1980', '28/02/1980', '1980-02-28'],
  ['TimeField', TimeField, '25h', '11h', '11:00'],
])('%s mended and sent at once', (_, field, bad, good, value) => {
  it('lets the form send before any frame has come', async () => {
    const submitted = vi.fn();
    const input = mount('', submitted, true, field);
    typeInto(input, bad);
    blur(input);
    // No frame comes from here on: what waits for one never runs.
    vi.useFakeTimers();
    vi.stubGlobal('requestAnimationFrame', () => 0);
    try {
      input.value = good;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await Promise.resolve(); // the redraw, as the page schedules it
      host!.querySelector<HTMLButtonElement>('button[type=submit]')!.click();
      expect(submitted).toHaveBeenCalledTimes(1);
      expect(sent).toEqual([value]);
    } finally {
      vi.unstubAllGlobals();
      vi.useRealTimers();
    }
  });
});
