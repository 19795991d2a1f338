// The invoice PDF drawn in Node with the real library, then read back with
// poppler's pdftotext; a page of each layout is rendered with pdftoppm into
// the artefacts folder for a person to look at.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { deflateSync } from 'node:zlib';
import { afterAll, describe, expect, it } from 'vitest';
import type { BillingProfile } from '../../../commands/types';
import { stampImageBox } from './geometry';
import {
  buildInvoicePdf,
  drawElegantInvoice,
  drawSobreInvoice,
  pdfBytesToBase64,
  type InvoicePrint,
  type LayoutPrint,
  type StampPrint,
} from './invoicePdf';
import { pdfText } from './pdfText';
import { collisions, RecordingPage } from './recordingPage';

const scratch = mkdtempSync(join(tmpdir(), 'zuvi-invoice-pdf-'));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));
const artifacts = process.env.ZUVI_ARTIFACTS ?? resolve(__dirname, '../../../../../artifacts');

const invoice: InvoicePrint = {
  invoice_number: '2026-000001',
  issue_date: '2026-11-07',
  service_date: '2026-11-05',
  patient_name: 'Łukasz\u202fNowak',
  act_label: "Consultation d'ostéopathie",
  amount_cents: 6000,
  payment_method: 'cheque',
  notes: 'Séance de suivi\u00a0: 2e rendez-vous 👍',
  status: 'issued',
};

const profile: BillingProfile = {
  practitioner_first_name: 'Anne',
  practitioner_name: 'Martin',
  job_title: 'Ostéopathe D.O.',
  title: '• DU Sport et Nutrition\n- Ostéopathie pédiatrique',
  practice_name: 'Cabinet des Tilleuls',
  address_line: '12 rue des Lilas',
  postal_code: '69003',
  city: 'Lyon',
  phone: '04 78 00 00 00',
  email: 'anne.martin@example.fr',
  siret: '12345678900012',
  rpps: '10101010101',
  mentions: 'TVA non applicable, article 261-4-1° du CGI\n\nPaiement à réception.',
  default_act_label: null,
  default_amount: null,
};

let crcTable: number[] | null = null;
function crc32(bytes: Buffer): number {
  crcTable ??= Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

/** A w × h RGBA PNG of a red ring on a transparent ground. */
function ringPng(w: number, h: number): Buffer {
  const rows: number[] = [];
  for (let y = 0; y < h; y++) {
    rows.push(0);
    for (let x = 0; x < w; x++) {
      const d = Math.hypot((x - w / 2) / (w / 2), (y - h / 2) / (h / 2));
      rows.push(180, 30, 40, d > 0.75 && d < 0.95 ? 255 : 0);
    }
  }
  const chunk = (type: string, data: Buffer) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(w, 0);
  header.writeUInt32BE(h, 4);
  header.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(Buffer.from(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

function write(name: string, bytes: Uint8Array): string {
  const path = join(scratch, name);
  writeFileSync(path, bytes);
  return path;
}

const longName = "Marie-Françoise Geneviève Anne-Sophie de La Rochefoucauld-Montmorency-Laval d'Aigrefeuille";

const pdfToText = (path: string) => execFileSync('pdftotext', ['-layout', '-enc', 'UTF-8', path, '-'], { encoding: 'utf8' });

/** The page's text in drawing order, its lines joined by single spaces. */
const readInOrder = (path: string) =>
  execFileSync('pdftotext', ['-raw', '-enc', 'UTF-8', path, '-'], { encoding: 'utf8' }).split(/\s+/).join(' ');

function keepPicture(path: string, name: string) {
  mkdirSync(artifacts, { recursive: true });
  execFileSync('pdftoppm', ['-png', '-r', '100', '-singlefile', path, join(artifacts, name)]);
}

/** The text strings of the page's drawing operators, as written in the file. */
function drawnStrings(bytes: Uint8Array): string[] {
  const raw = Buffer.from(bytes).toString('latin1');
  return [...raw.matchAll(/\(((?:[^()\\]|\\.)*)\) Tj/g)].map((m) => m[1]);
}

describe('buildInvoicePdf', () => {
  it('draws a Sobre invoice whose text reads back whole, without a garbled line', () => {
    const bytes = buildInvoicePdf(invoice, profile, null, { show_payment_method: true, format: 'classique' });
    const raw = Buffer.from(bytes).toString('latin1');
    expect(raw.startsWith('%PDF-')).toBe(true);
    expect(raw).not.toContain('/FlateDecode');
    // No text drawn as two-byte characters: that is what garbles a whole line.
    for (const s of drawnStrings(bytes)) expect(s).not.toMatch(/\x00|^\xfe\xff/);

    const path = write('sobre.pdf', bytes);
    const text = pdfToText(path);
    const lines = text.split('\n').map((l) => l.trim().replace(/\s+/g, ' '));
    expect(text).toContain('N° 2026-000001');
    expect(text).toContain('Émise le 7 novembre 2026');
    expect(lines).toContain('FACTURÉ À DATE DES SOINS RÈGLEMENT');
    expect(lines).toContain('Lukasz Nowak 5 novembre 2026 Chèque');
    expect(lines).toContain("Consultation d'ostéopathie 60,00 €");
    expect(lines).toContain('TOTAL 60,00 €');
    expect(lines).toContain('ACQUITTÉE le 7 novembre 2026');
    expect(lines).toContain('TVA non applicable, article 261-4-1° du CGI');
    expect(lines).toContain('Séance de suivi : 2e rendez-vous');
    expect(lines).toContain('SIRET 12345678900012 · RPPS 10101010101');
    expect(lines).toContain('Tél. 04 78 00 00 00');
    expect(text).toMatch(/^ *DU Sport et Nutrition/m);
    expect(text).not.toContain('FACTURE ANNULÉE');
    keepPicture(path, 'invoice-sobre');
  });

  it('draws a cancelled Élégant invoice with its stamp, without the paid mark', () => {
    const png = ringPng(200, 120);
    const stamp: StampPrint = { mime: 'image/png', data_base64: png.toString('base64'), x: null, y: null, scale: 100 };
    const cancelled: InvoicePrint = { ...invoice, status: 'cancelled', invoice_number: '2026-AB-000002' };
    const bytes = buildInvoicePdf(cancelled, profile, stamp, { show_payment_method: true, format: 'elegant' });
    const path = write('elegant.pdf', bytes);
    const text = pdfToText(path);
    const lines = text.split('\n').map((l) => l.trim().replace(/\s+/g, ' '));
    expect(text).toContain('N° 2026-AB-000002');
    expect(text).toContain('Émis le 7 novembre 2026');
    expect(text).toContain('FACTURE ANNULÉE');
    expect(lines).toContain('Total à régler 60,00 €');
    expect(text).toContain('TVA non applicable, article 261-4-1° du CGI');
    expect(text).not.toContain('ACQUITTÉE');
    expect(text).not.toContain('Moyen de paiement');
    expect(lines).toContain('SIRET : 12345678900012');
    // The spaced labels come back letter by letter.
    expect(text.replace(/\s+/g, '')).toContain('FACTURÉÀLukaszNowak');

    // The stamp: one image of the ring's size, placed where the automatic placement says.
    const raw = Buffer.from(bytes).toString('latin1');
    expect(raw).toMatch(/\/Subtype \/Image[\s\S]*?\/Width 200/);
    const placed = /([\d.]+) 0 0 ([\d.]+) ([\d.]+) ([\d.]+) cm\s*\/I\d+ Do/.exec(raw);
    expect(placed).not.toBeNull();
    const pt = 72 / 25.4;
    const box = stampImageBox(stamp, 200, 120, 0, 22);
    const [w, h, x, yFromBottom] = placed!.slice(1).map(Number);
    expect(w / pt).toBeCloseTo(box.w, 1);
    expect(h / pt).toBeCloseTo(box.h, 1);
    expect(x / pt).toBeCloseTo(box.x, 1);
    expect(297 - (yFromBottom + h) / pt).toBeGreaterThanOrEqual(190);
    keepPicture(path, 'invoice-elegant');
  });

  it('leaves an unreadable stamp out and still draws the invoice', () => {
    const stamp: StampPrint = { mime: 'image/png', data_base64: 'bm90IGFuIGltYWdl', x: 10, y: 10, scale: 100 };
    const bytes = buildInvoicePdf(invoice, profile, stamp, null);
    const raw = Buffer.from(bytes).toString('latin1');
    expect(raw).not.toContain('/Subtype /Image');
    expect(pdfToText(write('nostamp.pdf', bytes))).toContain('N° 2026-000001');
  });

  it('prints a long patient name whole in the Sobre band and leaves the band to two cells without the payment', () => {
    const long = { ...invoice, patient_name: longName };
    const path = write('long.pdf', buildInvoicePdf(long, {}, null, { show_payment_method: false, format: 'classique' }));
    const text = pdfToText(path);
    const lines = text.split('\n').map((l) => l.trim().replace(/\s+/g, ' '));
    expect(lines).toContain('FACTURÉ À DATE DES SOINS');
    expect(text).not.toContain('RÈGLEMENT');
    // Read in drawing order, the name's lines follow one another.
    expect(readInOrder(path)).toContain(longName);
    // A profile without SIRET and RPPS has no footer.
    expect(text).not.toContain('SIRET');
    keepPicture(path, 'invoice-long-name');
  });

  it('draws the same page twice from the same inputs', () => {
    const content = (b: Uint8Array) => Buffer.from(b).toString('latin1').replace(/\/CreationDate \([^)]*\)|\/ID \[[^\]]*\]/g, '');
    const once = buildInvoicePdf(invoice, profile, null, null);
    const again = buildInvoicePdf(invoice, profile, null, null);
    expect(content(again)).toBe(content(once));
    const changed = buildInvoicePdf(invoice, { ...profile, practitioner_name: 'Durand' }, null, null);
    expect(content(changed)).not.toBe(content(once));
  });
});

describe('invoice layouts', () => {
  // The same person as the patient and, split in two, as the practitioner, with a long practice name.
  const longProfile: BillingProfile = {
    ...profile,
    practitioner_first_name: 'Marie-Françoise Geneviève Anne-Sophie',
    practitioner_name: "de La Rochefoucauld-Montmorency-Laval d'Aigrefeuille",
    practice_name: 'Cabinet pluridisciplinaire d’ostéopathie et de kinésithérapie du Vieux-Lyon',
  };
  const longInvoice: InvoicePrint = { ...invoice, patient_name: longName };
  const draws = { sobre: drawSobreInvoice, elegant: drawElegantInvoice };

  it.each([
    ['sobre', 'short names', invoice, profile, true],
    ['sobre', 'long names', longInvoice, longProfile, true],
    ['sobre', 'long names, two cells', longInvoice, longProfile, false],
    ['elegant', 'short names', invoice, profile, true],
    ['elegant', 'long names, cancelled', { ...longInvoice, status: 'cancelled' }, longProfile, true],
  ] as const)('%s with %s: every name whole, nothing running into anything', (format, _case, inv, prof, payment) => {
    const page = new RecordingPage();
    const layout: LayoutPrint = { format, show_payment_method: payment };
    const last = draws[format](page, inv, prof, layout);
    expect(collisions(page)).toEqual([]);
    // Lines of one text are drawn one after the other: joined, they give it back whole.
    const drawn = page.texts.map((t) => t.text).join(' ');
    expect(drawn).toContain(pdfText(inv.patient_name));
    expect(drawn).toContain(`${prof.practitioner_first_name} ${prof.practitioner_name}`);
    expect(drawn).toContain(prof.practice_name);
    for (const t of page.texts) expect(t.right).toBeLessThanOrEqual(192);
    expect(last).toBeLessThan(284);
  });

  it('draws a name too long for its Sobre cell smaller, on more lines, in a band grown to hold them', () => {
    const page = new RecordingPage();
    drawSobreInvoice(page, longInvoice, profile, { format: 'classique', show_payment_method: true });
    const label = page.texts.find((t) => t.text === 'FACTURÉ À')!;
    const value = page.texts.filter((t) => t.left === label.left && t.top > label.bottom && t.top < label.bottom + 20);
    expect(value.map((t) => t.text).join(' ')).toBe(longName);
    expect(value.length).toBeGreaterThan(1);
    for (const t of value) expect(t.size).toBeLessThan(11);
    const [bandBox] = page.fills;
    expect(bandBox.bottom - bandBox.top).toBeGreaterThan(20);
    // The date beside it keeps its size.
    expect(page.texts.find((t) => t.text === '5 novembre 2026')!.size).toBe(11);
  });
});

describe('stampImageBox', () => {
  it.each([
    // scale, last y, expected box top and height (mm): the box is 52 × 30 at 100 %.
    ['100 % after a short invoice', 100, 120, 190, 30],
    ['100 % after a long invoice', 100, 240, 248, 30],
    ['250 % never starts below 203 mm', 250, 200, 203, 75],
    ['40 % keeps its lowest box', 40, 120, 190, 12],
  ])('automatic placement: %s', (_case, scale, last, top, bh) => {
    // An image as wide as its box: its bottom lies on the box's bottom, its right edge on the margin.
    const box = stampImageBox({ x: null, y: null, scale }, 52, 30, last, 18);
    expect(box.y + box.h).toBeCloseTo(top + bh, 6);
    expect(box.x + box.w).toBeCloseTo(192, 6);
  });

  it('puts a chosen box at 100 %, 100 % flush with the bottom-right corner and centres a narrow image in it', () => {
    const corner = stampImageBox({ x: 100, y: 100, scale: 100 }, 52, 30, 0, 18);
    expect([corner.x + corner.w, corner.y + corner.h]).toEqual([210, 297]);
    const narrow = stampImageBox({ x: 0, y: 0, scale: 100 }, 100, 100, 0, 18);
    expect(narrow).toEqual({ x: 11, y: 0, w: 30, h: 30 });
  });
});

describe('pdfBytesToBase64', () => {
  it.each([0, 1, 2, 3, 32_768, 32_769, 100_003])('encodes %i bytes as standard padded Base64', (n) => {
    const bytes = new Uint8Array(n).map((_, i) => (i * 7919) % 256);
    expect(pdfBytesToBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
  });
});
