import { describe, expect, it } from 'vitest';
import type { FeeRelation, Practitioner } from '../../commands/types';
import {
  base64DecodedSize,
  clampStampPosition,
  performerChoices,
  sampleAmountCents,
  sampleInvoice,
  showMoreLabel,
  stampAutoPosition,
  stampKeyMove,
  stampTargetSize,
  toggledPayments,
  unknownVariablesText,
  withProfileDefaults,
  newInvoiceForm,
} from './model';

describe('sample invoice', () => {
  it.each([
    ['', 6000],
    [null, 6000],
    ['abc', 6000],
    ['0', 6000],
    ['-5', 6000],
    ['45,5', 4550],
    ['60.50', 6050],
    [' 72 ', 7200],
  ])('reads the default amount %j as %i cents', (text, cents) => {
    expect(sampleAmountCents(text)).toBe(cents);
  });

  it('is never stored: number EXEMPLE, Camille Exemple, today, a cheque, and the default act when none', () => {
    const s = sampleInvoice('  ', '45,5', '2026-11-07');
    expect(s).toMatchObject({
      id: 'apercu',
      invoice_number: 'EXEMPLE',
      patient_name: 'Camille Exemple',
      year: 2026,
      seq: 0,
      issue_date: '2026-11-07',
      service_date: '2026-11-07',
      act_label: "Consultation d'ostéopathie",
      amount_cents: 4550,
      payment_method: 'cheque',
      status: 'issued',
    });
    expect(sampleInvoice(' Bilan ', null, '2026-11-07').act_label).toBe('Bilan');
  });
});

describe('stamp geometry', () => {
  it('places the automatic box right-aligned at 192 mm with its top at 190 mm', () => {
    const at250 = stampAutoPosition(2.5);
    expect(at250.x).toBeCloseTo(29.52, 2);
    expect(at250.y).toBeCloseTo(63.97, 2);
    const at100 = stampAutoPosition(1);
    expect(at100.x).toBeCloseTo((140 / 210) * 100, 6);
  });

  it('keeps a chosen box on the page', () => {
    expect(clampStampPosition(120, -4, 1)).toEqual({ x: (158 / 210) * 100, y: 0 });
  });

  it.each([
    ['Shift and right at 72 % stops at the right bound', { x: 72, y: 50 }, 'ArrowRight', true, { x: 75.24, y: 50 }],
    ['right moves one point', { x: 10, y: 50 }, 'ArrowRight', false, { x: 11, y: 50 }],
    ['up at the top stays', { x: 10, y: 0.4 }, 'ArrowUp', false, { x: 10, y: 0 }],
    ['Shift and down moves five points', { x: 10, y: 20 }, 'ArrowDown', true, { x: 10, y: 25 }],
  ])('arrow keys: %s', (_case, from, key, shift, to) => {
    expect(stampKeyMove(from, key, shift, 1)).toEqual(to);
  });

  it('ignores other keys', () => {
    expect(stampKeyMove({ x: 10, y: 10 }, 'Enter', false, 1)).toBeNull();
  });

  it.each([
    [1200, 600, { width: 700, height: 350, scaled: true }],
    [500, 300, { width: 500, height: 300, scaled: false }],
    [3000, 3000, { width: 700, height: 700, scaled: true }],
    [10000, 5, { width: 700, height: 1, scaled: true }],
  ])('reduces %i × %i to at most 700 pixels', (w, h, size) => {
    expect(stampTargetSize(w, h)).toEqual(size);
  });

  it.each([
    ['', 0],
    ['QQ==', 1],
    ['QUI=', 2],
    ['QUJD', 3],
    ['QUJDRA==', 4],
  ])('decoded size of %j is %i bytes', (text, n) => {
    expect(base64DecodedSize(text)).toBe(n);
  });
});

describe('payment methods', () => {
  it('keeps the table order whatever the order of the clicks', () => {
    const withOther = toggledPayments(['carte'], 'autre', true)!;
    expect(toggledPayments(withOther, 'especes', true)).toEqual(['especes', 'carte', 'autre']);
  });

  it('refuses to leave the list empty', () => {
    expect(toggledPayments(['cheque'], 'cheque', false)).toBeNull();
  });
});

describe('new invoice', () => {
  it('takes the preset consultation date, else today, and the profile defaults with a comma', () => {
    expect(newInvoiceForm('p', { id: 'c', consultation_date: '2026-03-02' }, '2026-11-07')).toMatchObject({
      consultation_id: 'c',
      service_date: '2026-03-02',
      payment_method: 'especes',
      performed_by_id: null,
    });
    const form = newInvoiceForm('p', null, '2026-11-07');
    expect(form.service_date).toBe('2026-11-07');
    expect(withProfileDefaults(form, { default_act_label: 'Consultation', default_amount: '60.5' })).toMatchObject({
      act_label: 'Consultation',
      amount: '60,5',
    });
    const typed = { ...form, act_label: 'Bilan', amount: '45' };
    expect(withProfileDefaults(typed, { default_act_label: 'Consultation', default_amount: '60.00' })).toMatchObject({
      act_label: 'Bilan',
      amount: '45',
    });
  });

  it('offers the practitioners of a relation in which the titulaire collects, in force on the date of care', () => {
    const rel = (practitioner_id: string, collects: string, start_date: string, end_date: string | null) =>
      ({ id: `r-${practitioner_id}`, practitioner_id, collects, start_date, end_date }) as FeeRelation;
    const relations = [
      rel('a', 'titulaire', '2026-01-01', null),
      rel('b', 'titulaire', '2026-01-01', '2026-06-30'),
      rel('c', 'praticien', '2026-01-01', null),
      rel('d', 'titulaire', '2026-12-01', null),
      rel('unlisted', 'titulaire', '2025-01-01', null),
    ];
    const people = [
      { id: 'a', display_name: 'Paul Roux' },
      { id: 'b', display_name: 'Léa Blanc' },
    ] as Practitioner[];
    expect(performerChoices(relations, people, '2026-06-30')).toEqual([
      { id: 'a', name: 'Paul Roux' },
      { id: 'b', name: 'Léa Blanc' },
      { id: 'unlisted', name: 'Remplaçant' },
    ]);
    expect(performerChoices(relations, people, '2026-07-01').map((p) => p.id)).toEqual(['a', 'unlisted']);
  });
});

describe('lists and messages', () => {
  it('offers the next twenty, then the rest, then nothing', () => {
    expect(showMoreLabel(45, 20)).toBe('Afficher les 20 suivantes (il en reste 25) ▾');
    expect(showMoreLabel(45, 40)).toBe('Afficher les 5 suivantes (il en reste 5) ▾');
    expect(showMoreLabel(45, 60)).toBeNull();
  });

  it('writes the unknown placeholders between braces', () => {
    expect(unknownVariablesText(['prenom', 'date'])).toBe('Variables inconnues du modèle : {prenom}, {date}.');
    expect(unknownVariablesText([])).toBeNull();
  });
});
