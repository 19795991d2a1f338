// @vitest-environment happy-dom
// The Redevances tab of the accounting screen against a stand-in for the native channel.
import { h as el } from 'preact';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { alertText, button, click, failure, sentOf, setUp, show, tearDown, type, type Harness, type Reply } from '../harness';
import { FeesReceivedTab } from './FeesReceivedTab';
import type { FeeForecastRow } from './model';

let h: Harness;
beforeEach(() => {
  h = setUp();
});
afterEach(() => tearDown(h));

const text = () => h.host.textContent ?? '';

const forecast: FeeForecastRow = {
  practitioner_id: 'p2', practitioner_name: 'Paul Lenoir', kind: 'collaboration', period_start: '2026-03-01', period_end: '2026-03-31',
  base_cents: 480000, invoices_count: 8, percent_bp: 2500, fixed_cents: 0, per_consult_cents: 0, amount_mode: 'ttc',
  vat_treatment: 'franchise', vat_rate_bp: 2000, vat_cents: 0, ttc_cents: 120000, vat_unconfirmed: false, paid_cents: 0,
  payments: [], estimate: true, doc_number: null,
};

describe('FeesReceivedTab', () => {
  it('refuses an empty or zero sum on the page and records a typed one for the period', async () => {
    h.answers.fees_payment_record = () => ({ ok: { id: 'pay1', paid_date: '2026-03-20', amount_cents: 20000 } });
    let changed = 0;
    await show(h, el(FeesReceivedTab, { forecasts: [forecast], summary: null, onChanged: () => (changed += 1) }));
    for (const typed of ['', '0']) {
      await type(h, 'Ou une somme perçue (€)', typed);
      await click(h, 'Enregistrer la somme');
      expect(alertText(h)).toBe('Indiquez la somme perçue, en euros.');
    }
    expect(sentOf(h, 'fees_payment_record')).toHaveLength(0);
    await type(h, 'Ou une somme perçue (€)', '200');
    await click(h, 'Enregistrer la somme');
    expect(sentOf(h, 'fees_payment_record')[0].args).toEqual({ practitionerId: 'p2', periodStart: '2026-03-01', amountCents: 20000 });
    expect(changed).toBe(1);
    expect((h.host.querySelector('input') as HTMLInputElement).value).toBe('');
  });

  it('marks the remainder received in one go, and shows a native refusal in the item', async () => {
    const partial = { ...forecast, paid_cents: 20000 };
    let answer: Reply = failure('Réservé au titulaire du cabinet.');
    h.answers.fees_payment_record = () => answer;
    await show(h, el(FeesReceivedTab, { forecasts: [partial], summary: null, onChanged: () => undefined }));
    expect(text()).toContain('Partiellement perçue');
    await click(h, 'Marquer perçu en totalité');
    expect(alertText(h)).toBe('Réservé au titulaire du cabinet.');
    answer = { ok: null };
    await click(h, 'Marquer perçu en totalité');
    expect(sentOf(h, 'fees_payment_record').map((s) => s.args.amountCents)).toEqual([100000, 100000]);
    expect(alertText(h)).toBeNull();
  });

  it('shows a fully received period as such, with nothing left to mark', async () => {
    const paid = { ...forecast, paid_cents: 120000, payments: [{ id: 'pay1', paid_date: '2026-03-20', amount_cents: 120000 }] };
    h.answers.fees_payment_delete = () => ({ ok: null });
    await show(h, el(FeesReceivedTab, { forecasts: [paid], summary: null, onChanged: () => undefined }));
    expect(text()).toContain('Perçue');
    expect(text()).toContain('Déjà perçu1200,00\u00a0€');
    expect(text()).toContain('Reste0,00\u00a0€');
    expect(button(h, 'Marquer perçu en totalité').disabled).toBe(true);
    expect(h.host.querySelector('ul[aria-label="Sommes perçues de Paul Lenoir"]')?.textContent).toContain('20 mars 2026 : 1200,00\u00a0€');
    // Named with its period: a practitioner's periods are told apart.
    expect(h.host.querySelector('li.fee-forecast')!.getAttribute('aria-label')).toMatch(/^Paul Lenoir, du .+ au .+$/);
    await click(h, 'Retirer');
    expect(sentOf(h, 'fees_payment_delete')[0].args).toEqual({ id: 'pay1' });
  });

  it('shows the franchise gauge over the base threshold without the major remainder', async () => {
    const summary = {
      year: 2026, received_ttc_cents: 4000000, received_ht_cents: 4000000, to_collect_cents: 0, remaining_base_cents: 0, remaining_major_cents: 125000,
      franchise: { year: 2026, redevances_ht_cents: 4000000, exempt_cents: 0, threshold_base_cents: 3750000, threshold_major_cents: 4125000, level: 'base_depasse', franchise: 'oui' },
    };
    await show(h, el(FeesReceivedTab, { forecasts: [forecast], summary, onChanged: () => undefined }));
    expect(text()).toContain('Bilan des redevances 2026');
    expect(h.host.querySelector('[role=img][aria-label^="Perçu sous franchise"]')?.getAttribute('aria-label')).toBe(
      'Perçu sous franchise : 40000,00\u00a0€ sur un seuil de base de 37500,00\u00a0€',
    );
    expect(text()).toContain('Seuil dépassé');
    expect(text()).not.toContain('Avant le seuil majoré');
  });
});
