// Fee documents drawn in Node with the real PDF library, read back with
// poppler's pdftotext; a validated redevance is rendered with pdftoppm into
// the artefacts folder for a person to look at.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import type { BillingProfile } from '../../commands/types';
import { practitionerFullName } from '../../lib/format';
import { pdfText } from '../billing/pdf/pdfText';
import { collisions, RecordingPage } from '../billing/pdf/recordingPage';
import { buildFeeDocumentPdf, drawFeeDocument, type FeeDocumentPrint, type FeeDocumentStatement } from './feeDocumentPdf';

const scratch = mkdtempSync(join(tmpdir(), 'zuvi-fee-pdf-'));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));
const artifacts = process.env.ZUVI_ARTIFACTS ?? resolve(__dirname, '../../../../artifacts');

const titulaire: BillingProfile = {
  practitioner_first_name: 'Anne',
  practitioner_name: 'Martin',
  practice_name: 'Cabinet des Tilleuls',
  address_line: '12 rue des Lilas',
  postal_code: '69003',
  city: 'Lyon',
  siret: '12345678900012',
  rpps: '10101010101',
};

const collaborator: BillingProfile = {
  practitioner_first_name: 'Łukasz',
  practitioner_name: 'Nowak 🦴',
  practice_name: null,
  address_line: '3 place Bellecour',
  postal_code: '69002',
  city: 'Lyon',
  siret: '98765432100019',
  rpps: '20202020202',
};

// 25 % of 2500,00 € before VAT, taxable at 20 %.
const validated: FeeDocumentStatement = {
  collects: 'praticien',
  doc_number: 'RED-2026-000001',
  issue_date: '2026-02-03',
  status: 'validee',
  period_start: '2026-01-01',
  period_end: '2026-01-31',
  invoices_count: 3,
  base_cents: 250000,
  percent_bp: 2500,
  fixed_cents: 0,
  per_consult_cents: 0,
  amount_mode: 'ht',
  ht_cents: 62500,
  vat_cents: 12500,
  ttc_cents: 75000,
  remainder_cents: 175000,
  vat_rate_bp: 2000,
  vat_treatment: 'taxable',
  mention: null,
};

function readBack(name: string, data: FeeDocumentPrint) {
  const bytes = buildFeeDocumentPdf(data);
  const path = join(scratch, `${name}.pdf`);
  writeFileSync(path, bytes);
  const text = execFileSync('pdftotext', ['-layout', '-enc', 'UTF-8', path, '-'], { encoding: 'utf8' });
  const lines = text.split('\n').map((l) => l.trim().replace(/\s+/g, ' ')).filter((l) => l !== '');
  return { bytes, path, text, lines };
}

describe('buildFeeDocumentPdf', () => {
  it('draws a validated redevance with both parties, its number and the total to pay', () => {
    const { bytes, path, text, lines } = readBack('validated', { statement: validated, titulaire, practitioner: collaborator });
    const raw = Buffer.from(bytes).toString('latin1');
    expect(raw.startsWith('%PDF-')).toBe(true);
    expect(raw).not.toContain('/FlateDecode');
    // No text written as two-byte characters, which the standard fonts would garble.
    for (const m of raw.matchAll(/\(((?:[^()\\]|\\.)*)\) Tj/g)) expect(m[1]).not.toMatch(/\x00|^\xfe\xff/);

    expect(text).toContain('FACTURE DE REDEVANCE');
    expect(text).toContain('N° RED-2026-000001');
    expect(text).toContain('Émis le 3 février 2026');
    expect(lines[0]).toMatch(/^Anne Martin FACTURE DE REDEVANCE$/);
    expect(lines).toContain('SIRET 12345678900012');
    expect(lines).toContain('FACTURÉ À PÉRIODE');
    expect(lines).toContain('Lukasz Nowak du 1 janvier 2026');
    expect(lines).toContain('3 place Bellecour au 31 janvier 2026');
    expect(lines).toContain('Honoraires encaissés sur la période (3 factures) 2500,00 €');
    expect(lines).toContain('Formule convenue : 25 % des honoraires encaissés (HT)');
    expect(lines).toContain('Redevance hors taxes 625,00 €');
    expect(lines).toContain('TVA (20 %) 125,00 €');
    expect(lines).toContain('TOTAL À PAYER 750,00 €');
    expect(lines).toContain('Reste au praticien après redevance : 1750,00 €');
    expect(lines).toContain('Régime de TVA appliqué : Taxable');
    // The closing notice is wrapped to the page's width, over two lines.
    expect(lines.at(-1)).toBe('seul la relation juridique ou fiscale.');
    expect(text.replace(/\s+/g, ' ')).toContain('entre les deux praticiens. Il ne qualifie pas à lui seul la relation');
    expect(text).not.toContain('DOCUMENT ANNULÉ');
    expect(text).not.toContain('BROUILLON');

    mkdirSync(artifacts, { recursive: true });
    execFileSync('pdftoppm', ['-png', '-r', '100', '-singlefile', path, join(artifacts, 'fee-document-redevance')]);
  });

  it('draws a draft without number or issue date, a formula of nothing and its mention', () => {
    const draft: FeeDocumentStatement = {
      ...validated,
      doc_number: null,
      issue_date: null,
      status: 'brouillon',
      invoices_count: 1,
      percent_bp: 0,
      amount_mode: 'ttc',
      vat_treatment: 'none',
      vat_cents: 0,
      mention: 'Remplacement à qualifier avant validation.',
    };
    const practitioner = { ...collaborator, address_line: null, city: null, postal_code: null };
    const { text, lines } = readBack('draft', { statement: draft, titulaire: {}, practitioner });
    expect(text).toContain('BROUILLON (non numéroté)');
    expect(text).not.toContain('Émis le');
    expect(text).not.toContain('N° ');
    expect(lines[0]).toBe('Titulaire FACTURE DE REDEVANCE');
    expect(lines).toContain('Honoraires encaissés sur la période (1 facture) 2500,00 €');
    expect(lines).toContain('Formule convenue : aucune (TTC)');
    // Not taxable: the VAT row goes without a rate, even at zero.
    expect(lines).toContain('TVA 0,00 €');
    expect(lines).toContain('Régime de TVA appliqué : Non qualifié');
    expect(lines).toContain('Remplacement à qualifier avant validation.');
    // Only the first two lines of the practitioner's party are printed: name and SIRET here, not the RPPS.
    expect(lines).toContain('SIRET 98765432100019 au 31 janvier 2026');
    expect(text).not.toContain('RPPS');
  });

  it('marks a cancelled validated document and keeps its number', () => {
    const { text } = readBack('cancelled', { statement: { ...validated, status: 'annulee' }, titulaire, practitioner: collaborator });
    expect(text).toContain('N° RED-2026-000001');
    expect(text).toContain('DOCUMENT ANNULÉ');
  });

  it.each([
    ['with VAT on the part kept', 10800, true],
    ['without VAT', 0, false],
  ])('draws a rétrocession statement %s, without total box or mode', (_case, vat, vatLine) => {
    // 70 % of 1800,00 € paid back to the replacing practitioner.
    const retro: FeeDocumentStatement = {
      ...validated,
      collects: 'titulaire',
      doc_number: 'RET-2026-000001',
      base_cents: 180000,
      percent_bp: 7000,
      fixed_cents: 5000,
      ht_cents: 126000,
      vat_cents: vat,
      ttc_cents: 126000,
      remainder_cents: 54000,
      vat_treatment: vat > 0 ? 'taxable' : 'exempt',
    };
    const { text, lines } = readBack(`retro-${vat}`, { statement: retro, titulaire, practitioner: collaborator });
    expect(text).toContain('RELEVÉ DE RÉTROCESSION');
    expect(text).toContain('N° RET-2026-000001');
    expect(lines).toContain('REVERSÉ À PÉRIODE');
    expect(lines).toContain('Formule convenue : 70 % des honoraires encaissés + 50,00 € de somme fixe');
    expect(lines).toContain('Rétrocession reversée au praticien 1260,00 €');
    expect(lines).toContain('Part conservée par le titulaire 540,00 €');
    expect(lines.includes('dont TVA sur la part conservée (20 %) 108,00 €')).toBe(vatLine);
    expect(text).not.toContain('TOTAL À PAYER');
    expect(text).not.toContain('Reste au praticien');
    expect(text).not.toContain('FACTURÉ À');
  });
});

describe('fee document layout', () => {
  const longName = "Marie-Françoise Geneviève Anne-Sophie de La Rochefoucauld-Montmorency-Laval d'Aigrefeuille";
  const longTitulaire: BillingProfile = {
    ...titulaire,
    practitioner_first_name: 'Marie-Françoise Geneviève Anne-Sophie',
    practitioner_name: "de La Rochefoucauld-Montmorency-Laval d'Aigrefeuille",
  };
  const longPractitioner: BillingProfile = {
    ...collaborator,
    practitioner_first_name: 'Jean-Baptiste Marie-Joseph Aurélien',
    practitioner_name: 'Castelnau-Saint-Exupéry de Montalembert',
    practice_name: 'Cabinet pluridisciplinaire d’ostéopathie et de kinésithérapie du Vieux-Lyon',
  };
  const retro: FeeDocumentStatement = { ...validated, collects: 'titulaire', fixed_cents: 15000, per_consult_cents: 500 };

  it.each([
    ['a redevance with short names', validated, titulaire, collaborator],
    ['a rétrocession with short names', retro, titulaire, collaborator],
    ['a redevance with long names', validated, longTitulaire, longPractitioner],
    ['a cancelled rétrocession with long names', { ...retro, status: 'annulee' }, longTitulaire, longPractitioner],
  ])('%s: both parties whole, nothing running into anything', (_case, statement, tit, practitioner) => {
    const page = new RecordingPage();
    drawFeeDocument(page, { statement, titulaire: tit, practitioner });
    expect(collisions(page)).toEqual([]);
    const drawn = page.texts.map((t) => t.text).join(' ');
    expect(drawn).toContain(`${tit.practitioner_first_name} ${tit.practitioner_name}`);
    // The band still shows the practitioner's first two lines: the name and, here, the practice or the address.
    expect(drawn).toContain(pdfText(practitionerFullName(practitioner)).trim());
    expect(drawn).toContain(practitioner.practice_name ?? practitioner.address_line);
    for (const t of page.texts) expect(t.right).toBeLessThanOrEqual(192);
  });

  it('prints long parties whole, read back with pdftotext in drawing order', () => {
    const { path } = readBack('long-parties', { statement: retro, titulaire: longTitulaire, practitioner: longPractitioner });
    const text = execFileSync('pdftotext', ['-raw', '-enc', 'UTF-8', path, '-'], { encoding: 'utf8' }).split(/\s+/).join(' ');
    expect(text).toContain(longName);
    expect(text).toContain('Jean-Baptiste Marie-Joseph Aurélien Castelnau-Saint-Exupéry de Montalembert');
    expect(text).toContain('Cabinet pluridisciplinaire d’ostéopathie et de kinésithérapie du Vieux-Lyon');
    expect(text).toContain('Formule convenue : 25 % des honoraires encaissés + 150,00 € de somme fixe + 5,00 € par consultation');
    mkdirSync(artifacts, { recursive: true });
    execFileSync('pdftoppm', ['-png', '-r', '100', '-singlefile', path, join(artifacts, 'fee-document-long-parties')]);
  });
});
