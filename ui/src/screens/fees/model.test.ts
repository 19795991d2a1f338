import { describe, expect, it } from 'vitest';
import type { FeeRelation } from '../../commands/types';
import {
  defaultFeeRelation,
  forecastLine,
  forecastReceipt,
  franchiseOptions,
  gauge,
  receivedSlices,
  relationInput,
  relationSummary,
  relationTexts,
  statementSummary,
  toCollectLabel,
  typedPayment,
  vatInput,
  vatTexts,
  type FeeForecastRow,
  type FeeStatementRow,
} from './model';

const relation: FeeRelation = {
  id: 'r1',
  practitioner_id: 'p1',
  kind: 'collaboration',
  collects: 'praticien',
  start_date: '2026-01-01',
  end_date: null,
  periodicity: 'monthly',
  percent_bp: 1250,
  fixed_cents: 15000,
  per_consult_cents: 0,
  amount_mode: 'ht',
  vat_qualification: 'a_verifier',
};

describe('relation summary', () => {
  it.each<[string, Partial<FeeRelation>, string]>([
    ['a collaboration', {}, '12,50 % + 150,00\u00a0€ fixes HT · mensuelle · du 1 janvier 2026 (sans fin)'],
    [
      'a replacement whose titulaire collects, quarterly, with an end',
      { kind: 'remplacement', collects: 'titulaire', periodicity: 'quarterly', end_date: '2026-06-30', percent_bp: 7000, fixed_cents: 0, per_consult_cents: 250 },
      '70 % + 2,50\u00a0€ par consultation reversés · trimestrielle · TVA : à vérifier · du 1 janvier 2026 au 30 juin 2026',
    ],
    [
      'an occasional replacement in TTC',
      { kind: 'remplacement', vat_qualification: 'occasionnel', amount_mode: 'ttc', percent_bp: 0 },
      '150,00\u00a0€ fixes TTC · mensuelle · TVA : remplacement réellement occasionnel · du 1 janvier 2026 (sans fin)',
    ],
  ])('%s', (_case, patch, text) => expect(relationSummary({ ...relation, ...patch })).toBe(text));
});

describe('relation form', () => {
  it('opens a relation of 20 % without fixed sum as "20" and empty fields, and sends them back unchanged', () => {
    const existing = { ...relation, percent_bp: 2000, fixed_cents: 0, periodicity: 'quarterly' };
    const texts = relationTexts(existing);
    expect(texts).toEqual({ percent: '20', fixed: '', perConsult: '' });
    const sent = relationInput(existing, texts, false, existing);
    expect(sent).toEqual({
      input: {
        practitioner_id: 'p1', collects: 'praticien', periodicity: 'quarterly', percent_bp: 2000, fixed_cents: 0,
        per_consult_cents: 0, amount_mode: 'ht', vat_qualification: 'a_verifier',
      },
    });
    // The keys go in the record's own order.
    expect(Object.keys((sent as { input: object }).input)).toEqual([
      'practitioner_id', 'collects', 'periodicity', 'percent_bp', 'fixed_cents', 'per_consult_cents', 'amount_mode', 'vat_qualification',
    ]);
  });

  it('sends a new relation without periodicity, and a collaborator always as a redevance to verify', () => {
    const working = { ...defaultFeeRelation('p2'), collects: 'titulaire', vat_qualification: 'occasionnel' };
    const texts = { percent: '12,5 %', fixed: '1 500', perConsult: '2,5' };
    const collab = relationInput(working, texts, false, null);
    expect(collab).toEqual({
      input: {
        practitioner_id: 'p2', collects: 'praticien', percent_bp: 1250, fixed_cents: 150000, per_consult_cents: 250,
        amount_mode: 'ht', vat_qualification: 'a_verifier',
      },
    });
    const replacing = relationInput(working, texts, true, null);
    expect(replacing).toMatchObject({ input: { collects: 'titulaire', vat_qualification: 'occasionnel' } });
    expect(relationInput(working, { percent: '', fixed: '', perConsult: '' }, true, null)).toMatchObject({ input: { percent_bp: 0 } });
  });

  it.each([
    ['12,505', '', ''],
    ['1000', '', ''],
    ['', '12345678', ''],
    ['', '', 'deux'],
  ])('refuses %j, %j, %j before sending', (percent, fixed, perConsult) => {
    expect(relationInput(defaultFeeRelation('p'), { percent, fixed, perConsult }, true, null)).toEqual({
      error: 'Vérifiez le pourcentage et les sommes : nombres attendus.',
    });
  });
});

describe('VAT settings form', () => {
  it('shows the settings as texts and reads them back, thresholds typed with spaces and euro sign', () => {
    const texts = vatTexts({ franchise: 'oui', vat_rate_bp: 2000, threshold_base_cents: 3750000, threshold_major_cents: 4125000 });
    expect(texts).toEqual({ franchise: 'oui', rate: '20', base: '37500', major: '41250' });
    expect(vatInput({ ...texts, base: '37 500 €', rate: '5,5' })).toEqual({
      input: { franchise: 'oui', vat_rate_bp: 550, threshold_base_cents: 3750000, threshold_major_cents: 4125000 },
    });
  });

  it('refuses an empty rate, unlike an empty percentage of a relation', () => {
    expect(vatInput({ franchise: 'non', rate: '', base: '1', major: '2' })).toEqual({
      error: 'Vérifiez le taux et les seuils : nombres attendus.',
    });
  });

  it('offers "Choisir…" only while nothing was chosen', () => {
    expect(franchiseOptions('a_confirmer').map((o) => o.value)).toEqual(['a_confirmer', 'oui', 'non']);
    expect(franchiseOptions('oui').map((o) => o.label)).toEqual(['Oui', 'Non']);
  });
});

const statement: FeeStatementRow = {
  id: 's1', practitioner_name: 'Léa Roux', collects: 'praticien', period_start: '2026-01-01', period_end: '2026-01-31',
  status: 'brouillon', base_cents: 0, invoices_count: 0, percent_bp: 0, fixed_cents: 30000, per_consult_cents: 0,
  amount_mode: 'ht', vat_treatment: 'taxable', vat_rate_bp: 2000, ht_cents: 30000, vat_cents: 6000, ttc_cents: 36000,
  remainder_cents: -36000, mention: null, doc_number: null, issue_date: null, blockers: [],
};

const joined = (segments: Array<{ text: string; strong?: boolean }>) =>
  segments.map((p) => (p.strong ? `[${p.text}]` : p.text)).join('');

describe('statement summary', () => {
  it('writes a redevance with a negative remainder', () => {
    expect(joined(statementSummary(statement))).toBe(
      'Honoraires encaissés 0,00\u00a0€ (0 facture) · redevance HT 300,00\u00a0€, TVA 60,00\u00a0€, [total 360,00\u00a0€], reste au praticien -360,00\u00a0€ · Taxable',
    );
  });

  it('writes a rétrocession with what is paid back and what is kept', () => {
    const retro = { ...statement, collects: 'titulaire', base_cents: 180000, invoices_count: 4, ttc_cents: 126000, remainder_cents: 54000, vat_treatment: 'exempt' };
    expect(joined(statementSummary(retro))).toBe(
      'Honoraires encaissés 1800,00\u00a0€ (4 factures) · à reverser [1260,00\u00a0€], part conservée 540,00\u00a0€ · Exonérée (remplacement occasionnel)',
    );
  });
});

const forecast: FeeForecastRow = {
  practitioner_id: 'p1', practitioner_name: 'Léa Roux', kind: 'collaboration', period_start: '2026-03-01', period_end: '2026-03-31',
  base_cents: 250000, invoices_count: 1, percent_bp: 2500, fixed_cents: 0, per_consult_cents: 100, amount_mode: 'ht',
  vat_treatment: 'taxable', vat_rate_bp: 2000, vat_cents: 12500, ttc_cents: 120000, vat_unconfirmed: false, paid_cents: 0,
  payments: [], estimate: true, doc_number: null,
};

describe('fee forecasts', () => {
  it('describes the running estimate, with its VAT only when there is some', () => {
    expect(forecastLine(forecast)).toBe(
      "Sur 2500,00\u00a0€ d'honoraires facturés à ce jour (1 facture) : 25 % + 1,00\u00a0€ par consultation HT · taxable (TVA 20 % : 125,00\u00a0€).",
    );
    expect(forecastLine({ ...forecast, vat_cents: 0, vat_treatment: 'franchise', amount_mode: 'ttc', invoices_count: 2 })).toBe(
      "Sur 2500,00\u00a0€ d'honoraires facturés à ce jour (2 factures) : 25 % + 1,00\u00a0€ par consultation TTC · franchise en base (art. 293 b).",
    );
  });

  it.each<[number, number, string]>([
    [120000, 120000, 'full'],
    [120000, 150000, 'full'],
    [120000, 20000, 'partial'],
    [120000, 0, 'none'],
    [0, 0, 'none'],
  ])('a forecast of %i cents with %i received is %s', (ttc, paid, state) => {
    expect(forecastReceipt({ ttc_cents: ttc, paid_cents: paid })).toBe(state);
  });

  it('labels what is to collect by the statement it comes from', () => {
    expect(toCollectLabel({ estimate: true, doc_number: null })).toBe('À percevoir');
    expect(toCollectLabel({ estimate: false, doc_number: 'RED-2026-000003' })).toBe('À percevoir (RED-2026-000003)');
    expect(toCollectLabel({ estimate: false, doc_number: null })).toBe('À percevoir (brouillon)');
  });

  it.each([
    ['', null],
    ['0', null],
    ['0,00', null],
    ['abc', null],
    ['200', 20000],
    ['1 200,5 €', 120050],
  ])('reads a typed sum %j as %j', (text, cents) => expect(typedPayment(text)).toBe(cents));

  it('shares the received and the remaining, leaving out an empty slice', () => {
    expect(receivedSlices({ received_ttc_cents: 100000, to_collect_cents: 200000 }).map((s) => [s.label, s.share])).toEqual([
      ['Perçu', '33 %'],
      ['Reste à percevoir', '67 %'],
    ]);
    expect(receivedSlices({ received_ttc_cents: 5000, to_collect_cents: 0 }).map((s) => s.label)).toEqual(['Perçu']);
    expect(receivedSlices({ received_ttc_cents: 0, to_collect_cents: 0 })).toEqual([]);
  });

  it('places the franchise gauge on the larger of the major threshold and what was received', () => {
    expect(gauge({ redevances_ht_cents: 1875000, threshold_base_cents: 3750000, threshold_major_cents: 4125000 })).toEqual({
      filled: (1875000 / 4125000) * 100,
      base: (3750000 / 4125000) * 100,
      over: false,
    });
    expect(gauge({ redevances_ht_cents: 8250000, threshold_base_cents: 3750000, threshold_major_cents: 4125000 })).toMatchObject({
      filled: 100,
      over: true,
    });
    expect(gauge({ redevances_ht_cents: 0, threshold_base_cents: 0, threshold_major_cents: 0 })).toEqual({ filled: 0, base: 0, over: false });
  });
});
