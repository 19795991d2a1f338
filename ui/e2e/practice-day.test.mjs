// A whole practice day in Chromium against a real host and a real SMTP
// server on loopback (implicit TLS), through the screens alone: the titulaire
// creates the store, a collaborator's profile with its redevance, an
// appointment type and the sending account; the collaborator opens with a
// personal code, creates a patient, books and opens an appointment, writes a
// structured consultation, issues its invoice, sends it by mail with its PDF
// and records an expense; the next morning the titulaire validates the
// month's fee statement, exports the year for the accountant, makes a backup
// and exports an exchange file that a second store, on a second host,
// imports. Each screen passed through leaves a picture in the artifacts.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { fillDate } from './lib/dates.mjs';
import { worldOfFile } from './lib/fixture.mjs';
import { startSmtpServers } from './lib/smtpServer.mjs';
import { card, effectOf, heading, hostOk, lockNow, noProblems, openingCode, openMenu, openSettings, shellMenu, unlockWith } from './lib/store.mjs';
import { chooseFile } from './lib/files.mjs';

const world = worldOfFile();
let smtp;
before(async () => {
  smtp = await startSmtpServers();
});
after(async () => {
  await smtp?.close();
});

// Monday 30 November 2026: the last day of the month, so the next morning
// the month's fee statement is due.
const monday = '2026-11-30';
const morning = `${monday}T08:45:00`;
const nextMorning = '2026-12-01T08:30:00';
const provisional = 'provisoire du lundi';
const personal = 'mon chemin de halage';
const passphrase = 'lune verte sur le toit';

const status = (scope, text) => scope.getByRole('status').filter({ hasText: text });
// The export and the import each have a passphrase field of the same name: told apart by their box's title.
const exchangeBox = (page, title) =>
  page.locator('.exchange-box').filter({ has: page.getByRole('heading', { level: 3, name: title, exact: true }) });
// A labelled field; a required one's label ends with a star.
const field = (scope, label) =>
  scope.getByLabel(new RegExp(`^${label.replace(/[()?]/g, (c) => `\\${c}`)}( \\*)?$`));

let shots = 0;
/** One picture per screen, numbered in the order of the day. */
const shoot = (page, name) => world.screenshot(page, `practice-day-${String(++shots).padStart(2, '0')}-${name}.png`);

async function setClocks(page, host, instant) {
  await host.setClock(instant);
  await page.clock.setFixedTime(new Date(instant));
}

/** The first start through the screens: the opening code, then the recovery key noted. */
async function createStore(page, name) {
  await page.goto(world.origin);
  await heading(page, 'Protégez vos dossiers').waitFor();
  await page.getByLabel("Code d'ouverture", { exact: true }).fill(openingCode);
  await page.getByLabel('Confirmer le code', { exact: true }).fill(openingCode);
  await shoot(page, `${name}-setup`);
  await page.getByRole('button', { name: 'Créer mon coffre' }).click();
  await heading(page, 'Votre clé de secours').waitFor();
  await shoot(page, `${name}-recovery-key`);
  await page.getByRole('checkbox', { name: "J'ai noté ma clé de secours dans un endroit sûr" }).check();
  await page.getByRole('button', { name: 'Continuer' }).click();
  await heading(page, 'Patients').waitFor();
}

test('a practice day, from the new store to the exchange file read by another practice', async () => {
  const { page, host, problems } = await world.session({ clock: morning, caFile: smtp.caFile });
  await page.clock.setFixedTime(new Date(morning));
  // The invoice PDF the page drew, as it went to the host.
  let drawn = null;
  const forward = host.envelope.bind(host);
  host.envelope = (text) => {
    const { cmd, args } = JSON.parse(text);
    if (cmd === 'mail_send') drawn = Buffer.from(args.pdfBase64, 'base64');
    return forward(text);
  };

  // ---- The titulaire sets the practice up.
  await createStore(page, 'titulaire');
  assert.equal((await hostOk(host, 'vault_status')).state, 'unlocked');

  await openSettings(page, 'Rempla & Collab');
  await page.getByRole('button', { name: 'Ajouter un praticien' }).click();
  const form = page.locator('form').filter({ has: page.getByRole('button', { name: 'Créer le profil' }) });
  await form.getByLabel('Prénom', { exact: true }).fill('Léa');
  await form.getByLabel('Nom', { exact: true }).fill('Roux');
  await form.getByLabel('Initiales (2 à 4 lettres)', { exact: true }).fill('LR');
  await form.getByLabel(/^Mot de passe provisoire/).fill(provisional);
  // The redevance runs from the profile's first day.
  await fillDate(form.getByLabel('Début (facultatif)', { exact: true }), '2026-11-01');
  await form.getByRole('button', { name: 'Créer le profil' }).click();
  const lea = page.getByRole('listitem', { name: 'Léa Roux' });
  await lea.getByRole('button', { name: "J'ai relu les droits : activer" }).click();
  await lea.getByText('Actif', { exact: true }).waitFor();
  const fee = page.getByRole('group', { name: 'Redevance de Léa Roux' });
  await fee.getByRole('button', { name: 'Définir la redevance' }).click();
  await fee.getByLabel('Pourcentage de redevance (%)', { exact: true }).fill('25');
  await fee.getByRole('button', { name: 'Enregistrer' }).click();
  await fee.getByText(/^25 % HT · mensuelle/).waitFor();
  await shoot(page, 'practitioners');

  await openSettings(page, 'Agenda et rappels');
  const types = card(page, 'Types de rendez-vous');
  await types.getByLabel('Nom du type *', { exact: true }).fill('Bilan postural');
  await types.getByLabel('Durée (minutes) *', { exact: true }).fill('50');
  await types.getByRole('button', { name: 'Ajouter', exact: true }).click();
  await types.getByText('Bilan postural', { exact: true }).waitFor();
  await shoot(page, 'appointment-types');

  // The practice's sending account, pointed at the test server.
  await openSettings(page, 'E-mail');
  const mailPanel = card(page, "Mode d'envoi");
  const direct = mailPanel.getByRole('radio', { name: 'Préparation dans le logiciel' });
  await page.waitForFunction(() => !document.querySelector('[role=radio]')?.hasAttribute('disabled'));
  await direct.click();
  await mailPanel.getByLabel('Votre adresse e-mail', { exact: true }).fill('cabinet.martin@laposte.net');
  await mailPanel.getByLabel('Nom affiché', { exact: true }).fill('Cabinet Martin');
  await mailPanel.getByLabel("Serveur d'envoi", { exact: true }).fill('127.0.0.1');
  await mailPanel.getByLabel('Port', { exact: true }).fill(String(smtp.ports.ssl));
  await status(mailPanel, 'Enregistré automatiquement.').waitFor();
  await mailPanel.getByLabel("Mot de passe « d'application »", { exact: true }).focus();
  await page.keyboard.type('mot de passe');
  await page.keyboard.press('Tab');
  await status(mailPanel, "Mot de passe d'application enregistré.").waitFor();
  await shoot(page, 'mail-settings');
  await lockNow(page);
  await shoot(page, 'lock');

  // ---- The collaborator's day: the provisional code, replaced by a personal one.
  await unlockWith(page, provisional);
  const own = page.getByRole('dialog', { name: 'Choisir mon mot de passe' });
  await own.getByLabel('Nouveau mot de passe (8 caractères au moins)', { exact: true }).fill(personal);
  await own.getByLabel('Nouveau mot de passe, une seconde fois', { exact: true }).fill(personal);
  await shoot(page, 'own-password');
  await own.getByRole('button', { name: 'Enregistrer mon mot de passe' }).click();
  await own.waitFor({ state: 'detached' });
  await lockNow(page);
  await unlockWith(page, personal);
  const opened = page.getByRole('group', { name: 'Profil ouvert' });
  await opened.getByText('Léa Roux').waitFor();

  // Her billing profile, and structured notes for new consultations.
  await openSettings(page, 'Profil de facturation');
  await field(page, 'Nom du praticien').fill('Roux');
  await field(page, 'Prénom du praticien').fill('Léa');
  await field(page, 'Acte par défaut').fill("Consultation d'ostéopathie");
  await field(page, 'Montant par défaut (€)').fill('60');
  await status(page, 'Enregistré automatiquement.').waitFor();
  await shoot(page, 'billing-profile');
  await openSettings(page, 'Consultations');
  await page.getByLabel('Type de note', { exact: true }).selectOption({ label: 'Questionnaire structuré' });

  // A new patient.
  await openMenu(page, 'Patients');
  await page.getByRole('button', { name: 'Nouveau patient' }).click();
  await heading(page, 'Nouveau patient').waitFor();
  await card(page, 'Identité').getByLabel('Prénom', { exact: true }).fill('Jeanne');
  await card(page, 'Identité').getByLabel('Nom', { exact: true }).fill('Durand');
  await card(page, 'Coordonnées').getByLabel('E-mail', { exact: true }).fill('jeanne.durand@exemple.fr');
  await shoot(page, 'patient-form');
  await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
  await heading(page, 'Jeanne Durand').waitFor();

  // Booked at 10:00 with the new type, pointed at in Monday's column.
  await openMenu(page, 'Agenda');
  await heading(page, 'Agenda').waitFor();
  await page.getByRole('group', { name: 'Type de consultation à placer' }).getByRole('button', { name: /^Bilan postural/ }).click();
  const column = page.getByRole('button', { name: `Créer un rendez-vous le ${monday}`, exact: true });
  const box = await column.boundingBox();
  // One pixel per minute from 07:00.
  await page.mouse.click(box.x + box.width / 2, box.y + 180 + 2);
  let dialog = page.getByRole('dialog', { name: 'Nouveau rendez-vous', exact: true });
  assert.equal(await dialog.getByLabel('Heure *', { exact: true }).inputValue(), '10:00');
  assert.equal(await dialog.getByLabel('Durée (min) *', { exact: true }).inputValue(), '50');
  await dialog.getByPlaceholder('Nom et prénom').fill('durand');
  await dialog.getByRole('list', { name: 'Patients trouvés' }).getByRole('button', { name: /^Durand Jeanne/ }).click();
  await dialog.getByLabel('Motif', { exact: true }).fill('Lombalgie');
  await shoot(page, 'appointment-dialog');
  // Enter in a field creates it, as in any form.
  await dialog.getByLabel('Motif', { exact: true }).press('Enter');
  await dialog.waitFor({ state: 'detached' });
  const appointment = page.getByRole('button', { name: 'Rendez-vous 10:00 Jeanne Durand, Bilan postural · Lombalgie', exact: true });
  await shoot(page, 'agenda');

  // Opened at the patient's arrival: the file, then a new consultation.
  await appointment.click();
  dialog = page.getByRole('dialog', { name: 'Rendez-vous', exact: true });
  await dialog.getByRole('button', { name: 'Ouvrir le dossier' }).click();
  await heading(page, 'Jeanne Durand').waitFor();
  await shoot(page, 'patient-file');
  await page.getByRole('button', { name: 'Nouvelle consultation' }).click();
  await heading(page, 'Consultation').waitFor();
  const questionnaire = card(page, 'Questionnaire');
  await questionnaire.getByLabel('Motif de consultation (questionnaire)').selectOption({ label: 'Douleur bas du dos / lombalgie' });
  await questionnaire.getByLabel('Intensité de votre douleur (0 à 10)').fill('5');
  await questionnaire.getByLabel('Depuis quand avez-vous mal ?').selectOption({ label: '1 à 3 mois' });
  await page.getByLabel('Conseils donnés', { exact: true }).fill('Marcher chaque jour');
  await status(page, 'Enregistré automatiquement.').waitFor();
  await shoot(page, 'consultation');
  const [patient] = await hostOk(host, 'patient_list', { query: null, recent: false });
  const [written] = await hostOk(host, 'consultation_list', { patientId: patient.id });
  assert.deepEqual(
    [written.note_mode, written.reason_category, written.consultation_date, JSON.parse(written.triage_answers)],
    ['structured', 'lombalgie', monday, { ax_intensity: 5, ax_since: '1_3m' }],
  );

  // Its invoice, with the profile's act and amount, sent by mail.
  const invoiceSection = card(page, 'Facture');
  await invoiceSection.getByRole('button', { name: 'Facturer cette consultation' }).click();
  const amount = field(invoiceSection, 'Montant (€)');
  for (let i = 0; i < 100 && (await amount.inputValue()) !== '60,00'; i++) await page.waitForTimeout(50);
  await field(invoiceSection, 'Mode de règlement').selectOption({ label: 'Carte bancaire' });
  await invoiceSection.getByRole('button', { name: 'Émettre la facture' }).click();
  const invoice = page.getByRole('article', { name: /^Facture N° / });
  await invoice.waitFor();
  const [issued] = await hostOk(host, 'invoice_list', { patientId: null });
  assert.deepEqual([issued.amount_cents, issued.status, issued.service_date], [6000, 'issued', monday]);
  await invoice.getByRole('button', { name: 'Envoyer', exact: true }).click();
  const compose = page.getByRole('dialog', { name: 'Envoyer la facture par e-mail', exact: true });
  await compose.getByText('jeanne.durand@exemple.fr', { exact: true }).waitFor();
  await shoot(page, 'invoice-mail');
  await compose.getByRole('button', { name: 'Envoyer', exact: true }).click();
  await compose.waitFor({ state: 'detached' });
  await invoice.getByText('E-mail envoyé', { exact: true }).waitFor();
  const [mail, ...more] = smtp.received('ssl');
  assert.equal(more.length, 0);
  assert.deepEqual([mail.auth.login, mail.auth.password], ['cabinet.martin@laposte.net', 'mot de passe']);
  assert.deepEqual(mail.rcpt_tos, ['jeanne.durand@exemple.fr']);
  assert.equal(mail.subject, `Votre facture d’ostéopathie – N° ${issued.invoice_number}`);
  assert.match(mail.body.replace(/\r\n/g, '\n'), /^Bonjour Jeanne,\n/);
  assert.deepEqual(mail.parts, ['multipart/mixed', 'text/plain', 'application/pdf']);
  assert.equal(mail.attachments[0].filename, `Facture-${issued.invoice_number}.pdf`);
  assert.equal(drawn.subarray(0, 5).toString('latin1'), '%PDF-');
  assert.equal(mail.attachments[0].sha256, createHash('sha256').update(drawn).digest('hex'));
  const printed = execFileSync('pdftotext', ['-layout', '-enc', 'UTF-8', '-', '-'], { input: drawn, encoding: 'utf8' });
  for (const line of [`N° ${issued.invoice_number}`, 'Léa Roux', 'Jeanne Durand', '60,00 €']) assert.ok(printed.includes(line), printed);
  await shoot(page, 'invoice-sent');

  // An expense in her own accounting.
  await openMenu(page, 'Comptabilité');
  await page.getByRole('button', { name: /^Régime réel/ }).click();
  await page.getByRole('tablist', { name: 'Rubriques de la comptabilité' }).getByRole('tab', { name: 'Frais', exact: true }).click();
  const expenseForm = card(page, 'Ajouter un frais');
  await field(expenseForm, 'Libellé').fill('Draps d’examen');
  await field(expenseForm, 'Montant (€)').fill('32,40');
  await field(expenseForm, 'Montant (€)').press('Enter');
  await page.getByRole('list', { name: 'Frais de 2026' }).getByText('Draps d’examen').waitFor();
  const expenses = await hostOk(host, 'expense_list', { year: 2026 });
  assert.deepEqual(
    expenses.map((x) => [x.label, x.amount_cents, x.expense_date]),
    [['Draps d’examen', 3240, monday]],
  );
  await shoot(page, 'expenses');
  await lockNow(page);

  // ---- The next morning, the titulaire.
  await setClocks(page, host, nextMorning);
  await unlockWith(page, openingCode);
  await shellMenu(page).waitFor();

  // November's statement: the franchise chosen, then validated.
  await openSettings(page, 'Rempla & Collab');
  const documents = page.getByRole('list', { name: 'Documents' });
  const november = documents.getByRole('listitem').filter({ hasText: 'Léa Roux' });
  await november.getByText('1 novembre 2026 au 30 novembre 2026').waitFor();
  await card(page, 'Fiscalité des redevances')
    .getByLabel('Application de la franchise de TVA sur les redevances taxables', { exact: true })
    .selectOption({ label: 'Oui' });
  const validate = november.getByRole('button', { name: 'Valider' });
  await validate.and(page.locator(':enabled')).waitFor();
  await validate.click();
  await november.getByText('Validé RED-2026-000001', { exact: true }).waitFor();
  const [statement] = await hostOk(host, 'fees_statements');
  // A quarter of the 60 € she collected that month.
  assert.deepEqual(
    [statement.status, statement.period_start, statement.base_cents, statement.invoices_count, statement.ht_cents],
    ['validee', '2026-11-01', 6000, 1, 1500],
  );
  await shoot(page, 'fee-statement');

  // Léa's redevance received, then the year for the accountant.
  await openMenu(page, 'Comptabilité');
  await page.getByRole('button', { name: /^Micro-entrepreneur/ }).click();
  const tabs = page.getByRole('tablist', { name: 'Rubriques de la comptabilité' });
  await tabs.getByRole('tab', { name: 'Redevances', exact: true }).click();
  const due = page.getByRole('list', { name: 'Redevances à percevoir' }).getByRole('listitem', { name: 'Léa Roux' })
    .filter({ hasText: 'Du 1 novembre 2026 au 30 novembre 2026' });
  await due.getByRole('button', { name: 'Marquer perçu en totalité' }).click();
  // Settled, November leaves the periods to collect.
  await due.waitFor({ state: 'detached' });
  assert.equal((await hostOk(host, 'fees_received', { year: 2026 })).received_ht_cents, 1500);
  await shoot(page, 'fees-received');
  await tabs.getByRole('tab', { name: 'Synthèse', exact: true }).click();
  const exportCard = card(page, 'Exporter pour le comptable');
  await exportCard.getByRole('button', { name: 'Livre des recettes' }).click();
  await status(exportCard, "Fichier « Talvero-livre-journal-2026.csv » affiché à l'écran").waitFor();
  const book = readFileSync(await effectOf(host, page, 'reveal_path'), 'utf8');
  const row = book.split(/\r?\n/).find((l) => l.includes('Redevance perçue (HT), Léa Roux'));
  assert.ok(row, book);
  const cells = row.split(';').map((c) => c.replace(/^"|"$/g, ''));
  // Date, type, then the receipt before tax, its VAT and with tax.
  assert.deepEqual([cells[0], cells[1], cells[5], cells[6], cells[7]], ['01/12/2026', 'Recette', '15,00', '0,00', '15,00']);
  await exportCard.getByRole('button', { name: 'Récapitulatif 2026' }).click();
  await status(exportCard, "Fichier « Talvero-recapitulatif-2026.csv » affiché à l'écran").waitFor();
  const recap = host.effects.filter((e) => e.effect === 'reveal_path').at(-1).args[0];
  assert.match(recap, /Talvero-recapitulatif-2026\.csv$/);
  assert.ok(readFileSync(recap, 'utf8').includes('"Recettes encaissées (€)";"15,00"'));
  await shoot(page, 'accounting-export');

  // A backup now, beside the day's automatic one.
  await openSettings(page, 'Sauvegardes');
  await page.getByRole('button', { name: 'Sauvegarder maintenant' }).click();
  await page.getByRole('region', { name: 'Sauvegardes' }).getByText('Manuelle', { exact: false }).first().waitFor();
  const backups = await hostOk(host, 'backup_list');
  const manual = backups.filter((x) => x.kind === 'manuelle');
  assert.equal(manual.length, 1, JSON.stringify(backups));
  assert.equal(manual[0].date, '2026-12-01');
  await shoot(page, 'backup');

  // The exchange file.
  await openSettings(page, 'Migration');
  const exportBox = exchangeBox(page, 'Exporter');
  await exportBox.getByLabel('Phrase secrète du fichier', { exact: true }).fill(passphrase);
  await exportBox.getByLabel('Phrase secrète, une seconde fois', { exact: true }).fill(passphrase);
  await exportBox.getByRole('button', { name: 'Exporter pour Talvero', exact: true }).click();
  const name = 'Talvero-echange-2026-12-01.talvero';
  await status(page, `Fichier « ${name} » affiché à l'écran`).waitFor();
  const file = join(host.dataDir, 'echange', name);
  assert.ok(existsSync(file));
  await shoot(page, 'exchange-export');

  // ---- Another practice imports it on its own host.
  const b = await world.session({ clock: '2026-12-02T09:00:00' });
  await b.page.clock.setFixedTime(new Date('2026-12-02T09:00:00'));
  await createStore(b.page, 'second-store');
  await openSettings(b.page, 'Migration');
  const importBox = exchangeBox(b.page, 'Importer');
  await chooseFile(importBox.getByLabel("Fichier d'échange (.talvero)"), file);
  await importBox.getByLabel('Phrase secrète du fichier', { exact: true }).fill(passphrase);
  await importBox.getByRole('button', { name: 'Importer', exact: true }).click();
  const report = b.page.locator('.exchange-report');
  await report.waitFor();
  // Only clinical notes travel in an exchange file: the structured consultation stays behind.
  assert.deepEqual(await report.locator('li').allTextContents(), ['1 patient ajouté', 'profil de facturation repris']);
  await shoot(b.page, 'exchange-import');
  const imported = await hostOk(b.host, 'patient_list', { query: null, recent: false });
  assert.deepEqual(imported.map((p) => [p.last_name, p.first_name]), [['Durand', 'Jeanne']]);
  assert.equal((await hostOk(b.host, 'patient_get', { id: imported[0].id })).email, 'jeanne.durand@exemple.fr');
  noProblems(problems);
  noProblems(b.problems);
});
