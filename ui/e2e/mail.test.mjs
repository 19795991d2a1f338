// Mail in Chromium against a real host and real SMTP servers on loopback: the
// sending account set up from a provider preset and pointed at the test
// server, a test mail received there, the invoice mail read over and sent with
// its PDF, a reminder sent from the agenda, and the reminders screen with send
// all, a patient marked as told and the follow-ups, the host's clock moved on.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { weakFocusRings } from './lib/contrast.mjs';
import { worldOfFile } from './lib/fixture.mjs';
import { blank, consultationKeys, patientKeys } from './lib/records.mjs';
import { startSmtpServers } from './lib/smtpServer.mjs';
import { card, createStoreOnHost, heading, hostOk, hostUntil, noProblems, openMenu, openSettings, shellMenu } from './lib/store.mjs';

const world = worldOfFile();
let smtp;
before(async () => {
  smtp = await startSmtpServers();
});
after(async () => {
  await smtp?.close();
});

// Wednesday 18 November 2026, 10:05, for the page and the host alike.
const clock = '2026-11-18T10:05:00';

const profileKeys = [
  'practitioner_name', 'practitioner_first_name', 'job_title', 'title', 'practice_name', 'address_line',
  'postal_code', 'city', 'phone', 'email', 'siret', 'rpps', 'mentions', 'default_act_label', 'default_amount',
];

const status = (page, text) => page.getByRole('status').filter({ hasText: text });
const alert = (page, text) => page.getByRole('alert').filter({ hasText: text });
const mask = '\u2022'.repeat(12);
const lf = (text) => text.replace(/\r\n/g, '\n');
const testBody =
  "Ce message d'essai confirme que l'envoi depuis Talvero Zuvi fonctionne.\nVous pouvez l'ignorer (ou le fermer sans l'envoyer).";

/** Direct sending through the test server of that kind, set through the host as the settings page would. */
async function directSending(host, kind, user, password) {
  const settings = await hostOk(host, 'mail_settings_get');
  await hostOk(host, 'mail_settings_set', { input: { ...settings, mode: 'smtp' } });
  await hostOk(host, 'smtp_settings_set', {
    input: {
      host: '127.0.0.1',
      port: String(smtp.ports[kind]),
      security: kind === 'ssl' ? 'ssl' : 'starttls',
      username: user,
      password,
      clear_password: false,
      from_name: 'Cabinet Martin',
    },
  });
}

test('the sending account from a preset, pointed at the test server, sends a test mail that arrives', async () => {
  const { page, host, problems } = await world.session({ clock, caFile: smtp.caFile, width: 900, height: 600 });
  await page.clock.setFixedTime(new Date(clock));
  await createStoreOnHost(host);
  await page.goto(world.origin);
  await heading(page, 'Patients').waitFor();
  await openSettings(page, 'E-mail');
  const panel = card(page, "Mode d'envoi");
  const direct = panel.getByRole('radio', { name: 'Préparation dans le logiciel' });
  await direct.waitFor();
  await page.waitForFunction(() => !document.querySelector('[role=radio]')?.hasAttribute('disabled'));
  // A new store is in automatic mode: neither card is chosen, and the line says so, naming the
  // default mail program since Outlook does not exist on this desktop.
  await panel.getByText('Mode actuel : votre messagerie par défaut.', { exact: false }).waitFor();
  assert.equal(await panel.getByText('Outlook', { exact: false }).count(), 0);

  // The choice by keyboard alone: the group is one Tab stop, Space picks.
  await direct.focus();
  await page.keyboard.press('Space');
  await page.waitForFunction(() => document.querySelector('[role=radio]')?.getAttribute('aria-checked') === 'true');
  await hostUntil(host, page, 'mail_settings_get', (s) => s.mode === 'smtp');

  // La Poste: implicit TLS on 465, filled in from the address; then pointed at the test server.
  const address = panel.getByLabel('Votre adresse e-mail', { exact: true });
  const server = panel.getByLabel("Serveur d'envoi", { exact: true });
  const port = panel.getByLabel('Port', { exact: true });
  const security = panel.getByLabel('Chiffrement', { exact: true });
  assert.equal(await server.inputValue(), 'smtp.gmail.com');
  await address.fill('cabinet.martin@laposte.net');
  assert.equal(await server.inputValue(), 'smtp.laposte.net');
  assert.equal(await port.inputValue(), '465');
  assert.equal(await security.inputValue(), 'ssl');
  await panel.getByLabel('Nom affiché', { exact: true }).fill('Cabinet Martin');
  await server.fill('127.0.0.1');
  await port.fill(String(smtp.ports.ssl));
  await status(panel, 'Enregistré automatiquement.').waitFor();
  await hostUntil(host, page, 'smtp_settings_get', (s) => s.host === '127.0.0.1' && s.port === smtp.ports.ssl);
  assert.deepEqual(await hostOk(host, 'smtp_settings_get'), {
    host: '127.0.0.1',
    port: smtp.ports.ssl,
    security: 'ssl',
    username: 'cabinet.martin@laposte.net',
    from_name: 'Cabinet Martin',
    password_set: false,
  });

  // The password is saved on leaving its field, then shown masked.
  const password = panel.getByLabel("Mot de passe « d'application »", { exact: true });
  await password.focus();
  await page.keyboard.type('mot de passe');
  await page.keyboard.press('Tab');
  await status(panel, "Mot de passe d'application enregistré.").waitFor();
  assert.equal(await password.inputValue(), mask);
  assert.equal((await hostOk(host, 'smtp_settings_get')).password_set, true);
  await world.screenshot(page, 'mail-settings-900.png');
  // Every stop of the menu, the sections and the panel shows its focus.
  assert.deepEqual(await weakFocusRings(page, 40), []);

  await panel.getByRole('button', { name: "Tester l'envoi" }).click();
  await status(panel, "Un message d'essai a été envoyé à votre propre adresse : vérifiez votre boîte de réception.").waitFor();
  const [received, ...more] = smtp.received('ssl');
  assert.equal(more.length, 0);
  // Inner spaces of a password that is not an application password's groups are kept.
  assert.deepEqual([received.auth.login, received.auth.password], ['cabinet.martin@laposte.net', 'mot de passe']);
  assert.deepEqual(received.rcpt_tos, ['cabinet.martin@laposte.net']);
  assert.equal(received.subject, "Essai d'envoi depuis Talvero Zuvi");
  assert.deepEqual([received.from_name, received.from_address], ['Cabinet Martin', 'cabinet.martin@laposte.net']);
  assert.equal(received.to, 'cabinet.martin@laposte.net');
  assert.notEqual(received.date_epoch, null);
  assert.equal(lf(received.body).trimEnd(), testBody);

  // Gmail: STARTTLS on 587. Another account drops the stored password, and an
  // application password typed in groups goes out without its spaces.
  await address.fill('cabinet.martin@gmail.com');
  assert.equal(await server.inputValue(), 'smtp.gmail.com');
  assert.equal(await port.inputValue(), '587');
  assert.equal(await security.inputValue(), 'starttls');
  await server.fill('127.0.0.1');
  await port.fill(String(smtp.ports.starttls));
  await hostUntil(host, page, 'smtp_settings_get', (s) => s.port === smtp.ports.starttls && !s.password_set);
  await panel.getByRole('button', { name: "Effacer le mot de passe d'application" }).waitFor({ state: 'detached' });
  await password.click();
  await page.keyboard.type('abcd efgh ijkl mnop');
  await page.keyboard.press('Tab');
  await status(panel, "Mot de passe d'application enregistré.").waitFor();
  await panel.getByRole('button', { name: "Tester l'envoi" }).click();
  await status(panel, "Un message d'essai a été envoyé à votre propre adresse").waitFor();
  const [viaStarttls] = smtp.received('starttls');
  assert.deepEqual([viaStarttls.auth.login, viaStarttls.auth.password], ['cabinet.martin@gmail.com', 'abcdefghijklmnop']);
  assert.deepEqual(viaStarttls.rcpt_tos, ['cabinet.martin@gmail.com']);

  // A server that refuses the login: the native side's words, shown under the panel.
  await port.fill(String(smtp.ports.badlogin));
  await hostUntil(host, page, 'smtp_settings_get', (s) => s.port === smtp.ports.badlogin && !s.password_set);
  await password.click();
  await page.keyboard.type('abcd efgh ijkl mnop');
  await page.keyboard.press('Tab');
  await status(panel, "Mot de passe d'application enregistré.").waitFor();
  await panel.getByRole('button', { name: "Tester l'envoi" }).click();
  await alert(
    panel,
    "L'e-mail n'a pas été envoyé : identifiants refusés (pour Gmail, utilisez un mot de passe d'application).",
  ).waitFor();
  assert.equal(smtp.received().length, 2);
  await world.screenshot(page, 'mail-settings-refused-900.png');

  // The invoice text panel follows, with its preview.
  await card(page, 'Message de la facture').getByRole('button', { name: 'Aperçu avec ma dernière facture' }).click();
  await page.getByText("Aucune facture pour l'instant : émettez-en une pour voir l'aperçu.", { exact: true }).waitFor();
  noProblems(problems);
});

test('the invoice mail read over and sent with its PDF, and a reminder sent from the agenda', async () => {
  const { page, host, problems } = await world.session({ clock, caFile: smtp.caFile });
  await page.clock.setFixedTime(new Date(clock));
  await createStoreOnHost(host);
  await directSending(host, 'ssl', 'cabinet.martin@laposte.net', 'mot de passe');
  // The PDF the page drew, as it went to the host.
  let drawn = null;
  const forward = host.envelope.bind(host);
  host.envelope = (text) => {
    const { cmd, args } = JSON.parse(text);
    if (cmd === 'mail_send') drawn = Buffer.from(args.pdfBase64, 'base64');
    return forward(text);
  };
  const earlier = smtp.received('ssl').length;
  await hostOk(host, 'billing_profile_set', {
    input: blank(profileKeys, {
      practitioner_name: 'Martin', practitioner_first_name: 'Anne', job_title: 'Ostéopathe D.O.',
      default_act_label: "Consultation d'ostéopathie", default_amount: '60',
    }),
  });
  const jeanne = await hostOk(host, 'patient_create', {
    input: blank(patientKeys, { first_name: 'Jeanne', last_name: 'Durand', email: 'jeanne.durand@exemple.fr' }),
  });
  await page.goto(world.origin);
  await heading(page, 'Patients').waitFor();
  await page.getByRole('button', { name: /^Durand Jeanne/ }).click();
  await heading(page, 'Jeanne Durand').waitFor();
  await card(page, 'Factures').getByRole('button', { name: 'Nouvelle facture' }).click();
  // The profile's act and amount are proposed once read.
  const amount = page.getByLabel(/^Montant \(€\)( \*)?$/);
  for (let i = 0; i < 100 && (await amount.inputValue()) !== '60,00'; i++) await page.waitForTimeout(50);
  assert.equal(await page.getByLabel(/^Acte( \*)?$/).inputValue(), "Consultation d'ostéopathie");
  await page.getByRole('button', { name: 'Émettre la facture' }).click();
  const invoice = page.getByRole('article', { name: 'Facture N° 2026-000001', exact: true });
  await invoice.waitFor();

  await invoice.getByRole('button', { name: 'Envoyer', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'Envoyer la facture par e-mail', exact: true });
  await dialog.getByText('jeanne.durand@exemple.fr', { exact: true }).waitFor();
  const subject = dialog.getByLabel('Objet', { exact: true });
  assert.equal(await subject.inputValue(), 'Votre facture d’ostéopathie – N° 2026-000001');
  await subject.fill('Votre facture de novembre');
  await dialog.getByRole('button', { name: 'Envoyer', exact: true }).click();
  await dialog.waitFor({ state: 'detached' });
  await invoice.getByText('E-mail envoyé', { exact: true }).waitFor();
  const [mail, ...more] = smtp.received('ssl').slice(earlier);
  assert.equal(more.length, 0);
  assert.deepEqual(mail.rcpt_tos, ['jeanne.durand@exemple.fr']);
  assert.equal(mail.subject, 'Votre facture de novembre');
  assert.match(lf(mail.body), /^Bonjour Jeanne,\n/);
  assert.deepEqual(mail.parts, ['multipart/mixed', 'text/plain', 'application/pdf']);
  assert.equal(mail.attachments.length, 1);
  assert.equal(mail.attachments[0].filename, 'Facture-2026-000001.pdf');
  assert.equal(drawn.subarray(0, 5).toString('latin1'), '%PDF-');
  assert.equal(mail.attachments[0].sha256, createHash('sha256').update(drawn).digest('hex'));
  // After an SMTP send the outbox is gone.
  assert.equal(existsSync(join(host.dataDir, 'envoi')), false);

  // The agenda's reminder, sent directly.
  await hostOk(host, 'appointment_create', {
    input: {
      patient_id: jeanne.id, who: 'Jeanne Durand', date: '2026-11-19', start_time: '09:30', duration_min: 45,
      reason: '', note: '', status: 'planned', type_id: null,
    },
  });
  const before = smtp.received('ssl').length;
  await openMenu(page, 'Agenda');
  await page.getByRole('button', { name: 'Rendez-vous 09:30 Jeanne Durand', exact: true }).click();
  const box = page.getByRole('dialog', { name: 'Rendez-vous', exact: true });
  await box.getByRole('button', { name: 'Envoyer le rappel' }).click();
  await status(box, 'Rappel envoyé.').waitFor();
  const [reminder] = smtp.received('ssl').slice(before);
  assert.deepEqual(reminder.rcpt_tos, ['jeanne.durand@exemple.fr']);
  assert.equal(reminder.subject, 'Rappel de votre rendez-vous d’ostéopathie 19 novembre 2026');
  noProblems(problems);
});

test('the reminders screen sends all by SMTP, marks a patient as told, follows the clock and the follow-ups', async () => {
  const { page, host, problems } = await world.session({ clock, caFile: smtp.caFile, width: 900, height: 600 });
  await page.clock.setFixedTime(new Date(clock));
  await createStoreOnHost(host);
  await directSending(host, 'starttls', 'cabinet.martin@gmail.com', 'abcdefghijklmnop');
  const earlier = smtp.received('starttls').length;
  const newMail = () => smtp.received('starttls').slice(earlier);
  const patient = async (first, last, email, phone = '') =>
    hostOk(host, 'patient_create', { input: blank(patientKeys, { first_name: first, last_name: last, email, phone }) });
  const appointment = async (p, date, start_time) =>
    hostOk(host, 'appointment_create', {
      input: {
        patient_id: p.id, who: `${p.first_name} ${p.last_name}`, date, start_time, duration_min: 45,
        reason: '', note: '', status: 'planned', type_id: null,
      },
    });
  const anne = await patient('Anne', 'Leroy', 'anne.leroy@exemple.fr');
  const paul = await patient('Paul', 'Morel', '');
  const lea = await patient('Léa', 'Petit', 'lea.petit@exemple.fr');
  const marc = await patient('Marc', 'Roux', 'marc.roux@exemple.fr', '06 12 34 56 78');
  await appointment(anne, '2026-11-19', '09:00');
  await appointment(paul, '2026-11-19', '10:00');
  await appointment(lea, '2026-11-20', '11:00');
  await appointment(anne, '2026-11-25', '09:00');
  await hostOk(host, 'consultation_create', {
    patientId: marc.id,
    input: blank(consultationKeys, {
      consultation_date: '2026-11-09', reason: 'Cervicalgie', follow_up_date: '2026-11-20', status: 'final',
      note_mode: 'clinical', triage_answers: '{}',
    }),
  });

  await page.goto(world.origin);
  await heading(page, 'Patients').waitFor();
  const entry = shellMenu(page).getByRole('button', { name: /^Rappels de RDV/ });
  await entry.getByLabel('3 rappels à faire', { exact: true }).waitFor();
  await entry.click();
  await heading(page, 'Rappels de rendez-vous').waitFor();
  await page.getByText('Patients à prévenir pour les rendez-vous des 2 prochains jours.', { exact: true }).waitFor();
  const rows = page.getByRole('list', { name: 'Rappels à envoyer' }).getByRole('listitem');
  assert.equal(await rows.count(), 3);
  await rows.nth(1).getByText("19 novembre 2026 à 10:00 · pas d'adresse e-mail dans le dossier", { exact: true }).waitFor();
  assert.equal(await rows.nth(1).getByRole('button', { name: 'Envoyer le rappel' }).isDisabled(), true);
  await world.screenshot(page, 'reminders-900.png');

  // Send all, by keyboard: armed, then confirmed.
  await page.getByRole('button', { name: 'Envoyer les 2 rappels' }).focus();
  await page.keyboard.press('Enter');
  await page.getByRole('button', { name: 'Confirmer : envoyer 2 e-mails' }).focus();
  await page.keyboard.press('Enter');
  await status(page, '2 rappels envoyés.').waitFor();
  const sent = newMail();
  assert.deepEqual(sent.map((m) => m.rcpt_tos[0]), ['anne.leroy@exemple.fr', 'lea.petit@exemple.fr']);
  assert.equal(sent[0].subject, 'Rappel de votre rendez-vous d’ostéopathie 19 novembre 2026');
  assert.match(lf(sent[1].body), /^Bonjour Léa,\n/);
  assert.equal(await rows.count(), 1);
  await entry.getByLabel('1 rappel à faire', { exact: true }).waitFor();

  await rows.first().getByRole('button', { name: 'Déjà prévenu' }).click();
  await page.getByText('Aucun rappel à envoyer', { exact: true }).waitFor();
  await entry.getByLabel(/rappels? à faire/).waitFor({ state: 'detached' });
  assert.equal(newMail().length, 2);

  // Five days later the appointment of the 25th is due, two days ahead.
  await host.setClock('2026-11-23T08:30:00');
  await page.clock.setFixedTime(new Date('2026-11-23T08:30:00'));
  await openMenu(page, 'Agenda');
  await entry.click();
  await rows.first().getByText('Dans 2 jours', { exact: true }).waitFor();
  await rows.first().getByText('25 novembre 2026 à 09:00 · anne.leroy@exemple.fr', { exact: true }).waitFor();

  // The follow-up switch, in the settings, brings the follow-ups.
  await openSettings(page, 'Consultations');
  await page.getByLabel('Proposer une date de suivi dans les consultations', { exact: true }).check();
  // The menu takes the new label at its next drawing.
  await openMenu(page, 'Patients');
  await shellMenu(page).getByRole('button', { name: /^Notifications/ }).click();
  await heading(page, 'Notifications').waitFor();
  const followUps = page.getByRole('region', { name: 'Suivis à planifier' });
  await followUps.getByRole('radio', { name: 'À faire (1)' }).waitFor();
  await followUps.getByText('En retard de 3 jours', { exact: true }).waitFor();
  assert.equal(await followUps.getByRole('link', { name: '06 12 34 56 78' }).getAttribute('href'), 'tel:0612345678');
  await world.screenshot(page, 'notifications-900.png');
  assert.deepEqual(await weakFocusRings(page, 18), []);
  // The consultation over the list, and back by keyboard.
  await followUps.getByRole('button', { name: 'Ouvrir la consultation' }).click();
  const consultation = page.getByRole('dialog', { name: 'Consultation', exact: true });
  await consultation.getByRole('button', { name: 'Revenir aux notifications' }).first().waitFor();
  await page.keyboard.press('Escape');
  await consultation.waitFor({ state: 'detached' });
  await followUps.getByRole('button', { name: 'Demander des nouvelles' }).click();
  await status(page, 'Message de suivi envoyé à Marc Roux.').waitFor();
  const followUp = newMail()[2];
  assert.deepEqual(followUp.rcpt_tos, ['marc.roux@exemple.fr']);
  assert.equal(followUp.subject, 'Suivi après votre consultation du 9 novembre 2026');
  await followUps.getByText('Aucun suivi à planifier.', { exact: true }).waitFor();
  await followUps.getByRole('radio', { name: 'Faits (1)' }).click();
  const done = followUps.getByRole('checkbox', { name: 'Suivi de Marc Roux fait' });
  assert.equal(await done.isChecked(), true);
  await done.uncheck();
  await followUps.getByRole('radio', { name: 'À faire (1)' }).waitFor();
  noProblems(problems);
});
