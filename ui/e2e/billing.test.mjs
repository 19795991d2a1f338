// Invoices in Chromium against a real host: the billing profile typed in the
// settings, an invoice issued from a consultation, found in the invoices page,
// cancelled there, and the next one issued from the patient file with its
// number following on; the PDF the page drew is handed to the host and read
// back with pdftotext.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { shownDate } from './lib/dates.mjs';
import { worldOfFile } from './lib/fixture.mjs';
import { card, createStoreOnHost, effectOf, focused, heading, hostOk, hostUntil, noProblems, openMenu, openSettings } from './lib/store.mjs';
import { blank, consultationKeys, patientKeys } from './lib/records.mjs';
import { chooseFile } from './lib/files.mjs';

const world = worldOfFile();

// For the page and the host alike.
const clock = '2026-11-18T10:05:00';

// A labelled field; a required one's label ends with a star.
const field = (scope, label) =>
  scope.getByLabel(new RegExp(`^${label.replace(/[()]/g, (c) => `\\${c}`)}( \\*)?$`));
/** Waits for the new-invoice form to take the profile's default amount. */
const amountProposed = (page, text) =>
  page.waitForFunction((want) =>
    [...document.querySelectorAll('label')].some(
      (l) => l.textContent?.startsWith('Montant (€)') && document.getElementById(l.htmlFor)?.value === want,
    ), text);
const invoiceCard = (page, number) => page.getByRole('article', { name: `Facture N° ${number}`, exact: true });

test('an invoice issued from a consultation, listed, cancelled, and the next one numbered after it', async () => {
  const { page, host, problems } = await world.session({ clock });
  await page.clock.setFixedTime(new Date(clock));
  await createStoreOnHost(host);
  const patient = await hostOk(host, 'patient_create', {
    input: blank(patientKeys, { first_name: 'Łukasz', last_name: 'Nowak', city: 'Lyon' }),
  });
  const consultation = await hostOk(host, 'consultation_create', {
    patientId: patient.id,
    input: blank(consultationKeys, { consultation_date: '2026-11-16', reason: 'Lombalgie', status: 'final', note_mode: 'clinical', triage_answers: '{}' }),
  });
  await page.goto(world.origin);
  await heading(page, 'Patients').waitFor();

  // Without a billing profile the native side refuses to issue.
  await page.getByRole('button', { name: /^Nowak Łukasz/ }).click();
  await heading(page, 'Łukasz Nowak').waitFor();
  await card(page, 'Factures').getByRole('button', { name: 'Nouvelle facture' }).click();
  await field(page, 'Acte').fill('Consultation');
  await field(page, 'Montant (€)').fill('60');
  await page.getByRole('button', { name: 'Émettre la facture' }).click();
  await page
    .getByRole('alert')
    .filter({ hasText: "Renseignez d'abord votre profil de facturation (au moins votre nom) dans les Réglages." })
    .waitFor();
  assert.deepEqual(await hostOk(host, 'invoice_list', { patientId: null }), []);

  // The profile, typed in the settings and saved as typed; the refused invoice, filled, is asked about on the way.
  await openMenu(page, 'Réglages');
  const ask = page.getByRole('dialog', { name: 'Quitter sans enregistrer ?' });
  await ask.getByText('« Nouvelle facture » est rempli mais pas encore enregistré.').waitFor();
  await ask.getByRole('button', { name: 'Quitter sans enregistrer' }).click();
  await openSettings(page, 'Profil de facturation');
  await field(page, 'Nom du praticien').fill('Martin');
  await field(page, 'Prénom du praticien').fill('Anne');
  await field(page, 'Acte par défaut').fill("Consultation d'ostéopathie");
  await field(page, 'Montant par défaut (€)').fill('60');
  await page.getByRole('status').filter({ hasText: 'Enregistré automatiquement.' }).waitFor();
  await hostUntil(host, page, 'billing_profile_get', (p) => p.practitioner_name === 'Martin' && p.default_amount === '60.00');
  await page.getByRole('radio', { name: 'Élégant' }).check();
  await hostUntil(host, page, 'invoice_layout_get', (l) => l.format === 'elegant');
  await page.getByRole('radio', { name: 'Sobre' }).check();
  await hostUntil(host, page, 'invoice_layout_get', (l) => l.format === 'classique');
  await world.screenshot(page, 'invoice-settings.png');

  // Issued from the consultation: its date and the profile's act and amount are proposed.
  await openMenu(page, 'Patients');
  await page.getByRole('button', { name: /^Nowak Łukasz/ }).click();
  await card(page, 'Consultations').getByRole('button', { name: '16 novembre 2026 · Lombalgie' }).click();
  await heading(page, 'Consultation').waitFor();
  const section = card(page, 'Facture');
  await section.getByRole('button', { name: 'Facturer cette consultation' }).click();
  assert.equal(await shownDate(field(section, 'Date des soins')), '2026-11-16');
  await amountProposed(page, '60,00');
  assert.equal(await field(section, 'Acte').inputValue(), "Consultation d'ostéopathie");
  await field(section, 'Mode de règlement').selectOption({ label: 'Chèque' });
  await section.getByRole('button', { name: 'Émettre la facture' }).click();
  await invoiceCard(page, '2026-000001').waitFor();
  const [first] = await hostOk(host, 'invoice_list', { patientId: null });
  assert.equal(first.invoice_number, '2026-000001');
  assert.equal(first.consultation_id, consultation.id);
  assert.equal(first.amount_cents, 6000);
  assert.equal(first.payment_method, 'cheque');

  // Listed on the invoices page, then cancelled there.
  await openMenu(page, 'Factures');
  await heading(page, 'Factures').waitFor();
  const listed = invoiceCard(page, '2026-000001');
  await listed.getByText('· 18 novembre 2026 · Łukasz Nowak · 60,00 €').waitFor();
  await listed.getByRole('button', { name: 'Annuler la facture' }).click();
  await listed.getByRole('button', { name: "Confirmer l'annulation" }).click();
  await listed.getByText('Annulée', { exact: true }).waitFor();
  assert.equal(await listed.getByRole('button', { name: 'Annuler la facture' }).count(), 0);
  assert.equal((await hostOk(host, 'invoice_list', { patientId: null }))[0].status, 'cancelled');

  // The next one, from the patient file, takes the next number.
  await openMenu(page, 'Patients');
  await page.getByRole('button', { name: /^Nowak Łukasz/ }).click();
  await heading(page, 'Łukasz Nowak').waitFor();
  await card(page, 'Factures').getByRole('button', { name: 'Nouvelle facture' }).click();
  await amountProposed(page, '60,00');
  await page.getByRole('button', { name: 'Émettre la facture' }).click();
  await page.getByRole('status').filter({ hasText: 'Facture N° 2026-000002 émise.' }).waitFor();
  await invoiceCard(page, '2026-000002').waitFor();
  await invoiceCard(page, '2026-000001').getByText('Annulée', { exact: true }).waitFor();
  await world.screenshot(page, 'patient-file-invoices.png');

  // The PDF drawn in the browser reaches the outbox and reads back whole.
  await invoiceCard(page, '2026-000002').getByRole('button', { name: 'Télécharger le PDF' }).click();
  const path = await effectOf(host, page, 'reveal_path');
  assert.match(path, /\/envoi\/[0-9a-f]{32}\/Facture-2026-000002\.pdf$/);
  const text = execFileSync('pdftotext', ['-layout', '-enc', 'UTF-8', path, '-'], { encoding: 'utf8' });
  const lines = text.split('\n').map((l) => l.trim().replace(/\s+/g, ' '));
  assert.ok(text.includes('N° 2026-000002'), text);
  assert.ok(lines.includes('Lukasz Nowak 18 novembre 2026 Espèces'), text);
  assert.ok(lines.includes('TOTAL 60,00 €'), text);
  assert.ok(lines.includes('TVA non applicable, article 261-4-1° du CGI'), text);
  assert.ok(readFileSync(path).subarray(0, 5).toString() === '%PDF-');

  await openMenu(page, 'Factures');
  await invoiceCard(page, '2026-000002').waitFor();
  await world.screenshot(page, 'invoices.png');
  noProblems(problems);
});

test('at 900 × 600 from the keyboard, the invoice form takes the focus and hands it to the issued invoice', async () => {
  const { page, host, problems } = await world.session({ clock, width: 900, height: 600 });
  await page.clock.setFixedTime(new Date(clock));
  await createStoreOnHost(host);
  await hostOk(host, 'billing_profile_set', {
    input: { practitioner_name: 'Martin', default_act_label: "Consultation d'ostéopathie", default_amount: '60' },
  });
  const patient = await hostOk(host, 'patient_create', { input: blank(patientKeys, { first_name: 'Jeanne', last_name: 'Roux' }) });
  await hostOk(host, 'consultation_create', {
    patientId: patient.id,
    input: blank(consultationKeys, { consultation_date: '2026-11-16', reason: 'Cervicalgie', status: 'final', note_mode: 'clinical', triage_answers: '{}' }),
  });
  await page.goto(world.origin);
  await page.getByRole('button', { name: /^Roux Jeanne/ }).click();
  await card(page, 'Consultations').getByRole('button', { name: '16 novembre 2026 · Cervicalgie' }).click();
  await heading(page, 'Consultation').waitFor();

  // The form comes in place of its button, with the focus in its first field.
  const section = card(page, 'Facture');
  await section.getByRole('button', { name: 'Facturer cette consultation' }).focus();
  await page.keyboard.press('Enter');
  assert.deepEqual(await focused(page), { name: 'Consultation facturée', within: 'Nouvelle facture' });
  await amountProposed(page, '60,00');
  // Issued: the focus goes to the new invoice's first action.
  await section.getByRole('button', { name: 'Émettre la facture' }).focus();
  await page.keyboard.press('Enter');
  await invoiceCard(page, '2026-000001').waitFor();
  assert.deepEqual(await focused(page), { name: 'Télécharger le PDF', within: 'Facture N° 2026-000001' });

  // Cancelled from its card: the confirmation goes, the card stays with the focus.
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  assert.equal((await focused(page)).name, 'Annuler la facture');
  await page.keyboard.press('Enter');
  assert.equal((await focused(page)).name, 'Non');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Enter');
  await invoiceCard(page, '2026-000001').getByText('Annulée', { exact: true }).waitFor();
  assert.deepEqual(await focused(page), { name: 'Télécharger le PDF', within: 'Facture N° 2026-000001' });

  // In the patient file: "Annuler" gives the focus back to the button; the invoice issued there takes it once the file is read again.
  await page.getByRole('button', { name: 'Retour au dossier' }).click();
  await heading(page, 'Jeanne Roux').waitFor();
  const invoices = card(page, 'Factures');
  await invoices.getByRole('button', { name: 'Nouvelle facture' }).focus();
  await page.keyboard.press('Enter');
  assert.deepEqual(await focused(page), { name: 'Consultation facturée', within: 'Nouvelle facture' });
  await invoices.getByRole('button', { name: 'Annuler', exact: true }).focus();
  await page.keyboard.press('Enter');
  assert.equal((await focused(page)).name, 'Nouvelle facture');
  await page.keyboard.press('Enter');
  await amountProposed(page, '60,00');
  await invoices.getByRole('button', { name: 'Émettre la facture' }).focus();
  await page.keyboard.press('Enter');
  await invoiceCard(page, '2026-000002').waitFor();
  await page.waitForFunction(() => document.activeElement?.closest('article')?.getAttribute('aria-label') === 'Facture N° 2026-000002');
  assert.deepEqual(await focused(page), { name: 'Télécharger le PDF', within: 'Facture N° 2026-000002' });
  noProblems(problems);
});

test('a stamp image is reduced before it is stored, moved with the keyboard, printed on the preview and removed', async () => {
  const { page, host, problems } = await world.session({ clock });
  await page.clock.setFixedTime(new Date(clock));
  await createStoreOnHost(host);
  await hostOk(host, 'billing_profile_set', { input: { practitioner_name: 'Martin' } });
  await page.goto(world.origin);
  await heading(page, 'Patients').waitFor();
  await openSettings(page, 'Profil de facturation');
  const panel = card(page, 'Cachet du cabinet');
  await panel.getByText('Aucun cachet.').waitFor();

  // A 1200 × 600 PNG drawn by the browser itself, chosen as the stamp.
  const png = await page.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.width = 1200;
    canvas.height = 600;
    const ctx = canvas.getContext('2d');
    ctx.strokeStyle = '#b41e28';
    ctx.lineWidth = 40;
    ctx.beginPath();
    ctx.ellipse(600, 300, 560, 260, 0, 0, Math.PI * 2);
    ctx.stroke();
    return canvas.toDataURL('image/png').split(',')[1];
  });
  await chooseFile(field(panel, 'Image du cachet (PNG ou JPEG)'), {
    name: 'cachet.png',
    mimeType: 'image/png',
    buffer: Buffer.from(png, 'base64'),
  });
  const stampButton = panel.getByRole('button', { name: /^Cachet : faites-le glisser/ });
  await stampButton.waitFor();
  const stored = await hostOk(host, 'billing_stamp_get');
  const bytes = Buffer.from(stored.data_base64, 'base64');
  assert.deepEqual([bytes.readUInt32BE(16), bytes.readUInt32BE(20)], [700, 350]);
  assert.equal(stored.mime, 'image/png');
  await panel.getByText("Pour l'instant, placement automatique : à droite, sous le total.", { exact: false }).waitFor();

  // Shift and the right arrow: five points from the automatic place, then a chosen place.
  await stampButton.focus();
  await page.keyboard.press('Shift+ArrowRight');
  await panel.getByText('Emplacement choisi.', { exact: false }).waitFor();
  await hostUntil(host, page, 'billing_stamp_get', (st) => st.x === Math.round(((140 / 210) * 100 + 5) * 100) / 100);
  await world.screenshot(page, 'invoice-stamp.png');

  // The size slider saves when the key is released.
  const slider = page.getByRole('slider', { name: /^Taille du cachet/ });
  await slider.focus();
  await page.keyboard.press('ArrowRight');
  await panel.getByText('105 %', { exact: true }).waitFor();
  await hostUntil(host, page, 'billing_stamp_get', (st) => st.scale === 105);

  // The sample invoice carries the stamp and opens in the default program.
  await card(page, 'Présentation de la facture').getByRole('button', { name: 'Voir un aperçu de la facture' }).click();
  const preview = await effectOf(host, page, 'open_path');
  assert.match(preview, /\/envoi\/[0-9a-f]{32}\/Apercu-facture\.pdf$/);
  assert.match(readFileSync(preview).toString('latin1'), /\/Subtype \/Image[\s\S]*?\/Width 700/);
  const text = execFileSync('pdftotext', ['-layout', '-enc', 'UTF-8', preview, '-'], { encoding: 'utf8' });
  assert.ok(text.includes('N° EXEMPLE') && text.includes('Camille Exemple') && text.includes('60,00 €'), text);

  await panel.getByRole('button', { name: 'Rétablir le placement automatique' }).click();
  await panel.getByText("Pour l'instant, placement automatique", { exact: false }).waitFor();
  await hostUntil(host, page, 'billing_stamp_get', (st) => st.x === null && st.y === null);
  await panel.getByRole('button', { name: 'Retirer le cachet' }).click();
  await panel.getByText('Aucun cachet.').waitFor();
  assert.equal(await hostOk(host, 'billing_stamp_get'), null);
  noProblems(problems);
});
