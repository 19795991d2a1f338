// @vitest-environment happy-dom
// What a form saved by its button holds, told by the form itself from its
// fields' values and how they opened: only typing counts, and a form opened
// again (saved, cancelled, another record) holds nothing.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { h, render } from 'preact';
import { useState } from 'preact/hooks';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushSaves, heldNotes } from '../lib/pendingSaves';
import { ModalCard } from './dialog';
import { Form } from './Form';
import { SegmentedChoice } from './SegmentedChoice';

interface Fields {
  date: string;
  label: string;
  kind: 'a' | 'b';
}
const fresh: Fields = { date: '2026-11-18', label: '', kind: 'a' };

/** What the test does as the page would: put values in, open the form anew. */
let page: { put: (patch: Partial<Fields>) => void; reopen: (f: Fields) => void; retitle: (t: string) => void };

function Screen(props: { inDialog?: boolean; keeps?: boolean }) {
  const [values, setValues] = useState(fresh);
  const [opened, setOpened] = useState(fresh);
  const [title, setTitle] = useState('Ajouter un frais');
  page = {
    put: (patch) => setValues((v) => ({ ...v, ...patch })),
    reopen: (f) => {
      setValues(f);
      setOpened(f);
    },
    retitle: setTitle,
  };
  const fields = [
    h('input', { 'aria-label': 'Libellé', value: values.label, onInput: (e: Event) => page.put({ label: (e.target as HTMLInputElement).value }) }),
    h('input', { 'aria-label': 'Date', value: values.date, onInput: (e: Event) => page.put({ date: (e.target as HTMLInputElement).value }) }),
    h(SegmentedChoice, {
      label: 'Nature',
      value: values.kind,
      options: [
        { value: 'a', label: 'Recette' },
        { value: 'b', label: 'Remboursement' },
      ],
      onChange: (kind: string) => page.put({ kind: kind as Fields['kind'] }),
    }),
  ];
  const draft = props.keeps === false ? null : { title, values, opened };
  return props.inDialog ? h(ModalCard, { label: title, draft, children: fields }) : h(Form, { draft }, fields);
}

let host: HTMLElement;
beforeEach(() => {
  host = document.createElement('div');
  document.body.append(host);
});
afterEach(() => {
  act(() => render(null, host));
  host.remove();
});

const field = (name: string) => host.querySelector<HTMLInputElement>(`[aria-label="${name}"]`)!;
function typeIn(name: string, text: string) {
  act(() => {
    field(name).value = text;
    field(name).dispatchEvent(new Event('input', { bubbles: true }));
  });
}
const held = () => heldNotes().map((n) => n.form);

type Step = [string, () => void];
const steps = {
  type: ['types a label', () => typeIn('Libellé', 'Loyer')] as Step,
  typeBack: ['types the label back as it opened', () => typeIn('Libellé', '')] as Step,
  choose: ['chooses a nature drawn as buttons', () => act(() => host.querySelector<HTMLButtonElement>('[role=radio][aria-checked=false]')!.click())] as Step,
  chooseByKey: [
    'moves the nature with an arrow key',
    () => act(() => void host.querySelector('[role=radio]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }))),
  ] as Step,
  pageDefault: ['the page puts a default in', () => act(() => page.put({ label: 'Séance' }))] as Step,
  pageDate: ['the page keeps the typed date and opens the form anew (saved)', () => act(() => page.reopen({ ...fresh, date: '2026-03-01' }))] as Step,
  typeDate: ['types a date', () => typeIn('Date', '2026-03-01')] as Step,
  record: ['the page opens a record in it', () => act(() => page.reopen({ date: '2026-01-05', label: 'Assurance', kind: 'b' }))] as Step,
};

const cases: Array<{ name: string; steps: Step[]; held: boolean }> = [
  { name: 'opened and left as it is', steps: [], held: false },
  { name: 'typed into', steps: [steps.type], held: true },
  { name: 'typed, then typed back', steps: [steps.type, steps.typeBack], held: false },
  { name: 'a choice drawn as buttons, clicked', steps: [steps.choose], held: true },
  { name: 'a choice drawn as buttons, moved by key', steps: [steps.chooseByKey], held: true },
  { name: 'a default the page read after it opened', steps: [steps.pageDefault], held: false },
  { name: 'a default the page read, then a date typed', steps: [steps.pageDefault, steps.typeDate], held: true },
  { name: 'typed, then saved: the date typed stays in the next one', steps: [steps.typeDate, steps.type, steps.pageDate], held: false },
  { name: 'typed, then a record opened in it', steps: [steps.type, steps.record], held: false },
  { name: 'a record opened, then typed into', steps: [steps.record, steps.type], held: true },
];

describe.each([
  ['a form', false],
  ['a dialog', true],
])('%s saved by its button', (_, inDialog) => {
  it.each(cases)('$name', async (c) => {
    act(() => render(h(Screen, { inDialog }), host));
    for (const [, step] of c.steps) step();
    expect(held()).toEqual(c.held ? ['Ajouter un frais'] : []);
    // The window's close and a lock are told the same.
    expect(await flushSaves()).toEqual(c.held ? [{ form: 'Ajouter un frais', refusal: null, restStored: false }] : []);
  });
});

describe('a filled form', () => {
  it('is named by its title as it stands, and forgotten once gone', () => {
    act(() => render(h(Screen, { inDialog: false }), host));
    typeIn('Libellé', 'Loyer');
    act(() => page.retitle('Modifier le frais'));
    expect(held()).toEqual(['Modifier le frais']);
    act(() => render(null, host));
    expect(held()).toEqual([]);
  });

  it('holds nothing when it keeps nothing once left', () => {
    act(() => render(h(Screen, { keeps: false }), host));
    typeIn('Libellé', 'Loyer');
    expect(held()).toEqual([]);
  });
});

describe('the page', () => {
  it('draws every form with the shared form, which tells by itself what it holds', () => {
    const src = join(__dirname, '..');
    const files = readdirSync(src, { recursive: true, encoding: 'utf8' }).filter((f) => f.endsWith('.tsx'));
    const own = relative(src, join(__dirname, 'Form.tsx'));
    const raw = files.filter((f) => f !== own && /<form[\s>]/.test(readFileSync(join(src, f), 'utf8')));
    expect(raw).toEqual([]);
  });
});
