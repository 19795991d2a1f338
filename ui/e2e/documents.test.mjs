// Documents and templates in Chromium against a real host: a PDF attached to
// a patient file, opened (the host writes a private copy and reports the
// opening), renamed and deleted; a template made on its screen and expanded
// by its shortcut and Tab in a consultation note of its own category only;
// contacts made in the address book, found whatever the case of their
// accents, and recommended to a patient.
import assert from 'node:assert/strict';
import { readFileSync, statSync } from 'node:fs';
import { dirname, basename } from 'node:path';
import { test } from 'node:test';
import { worldOfFile } from './lib/fixture.mjs';
import { card, createStoreOnHost, effectOf, focused, heading, hostOk, noProblems, openMenu } from './lib/store.mjs';
import { chooseFile, inputBehind } from './lib/files.mjs';

const world = worldOfFile();

async function openPatientFile(page, host) {
  const patient = await hostOk(host, 'patient_create', { input: { first_name: 'Jeanne', last_name: 'Martin' } });
  await page.goto(world.origin);
  await heading(page, 'Patients').waitFor();
  await page.getByRole('button', { name: /^Martin Jeanne/ }).click();
  await heading(page, 'Jeanne Martin').waitFor();
  return patient;
}

test('a PDF attached to a patient file, opened, renamed and deleted', async () => {
  const { page, host, problems } = await world.session();
  await createStoreOnHost(host);
  const patient = await openPatientFile(page, host);
  const documents = card(page, 'Documents et photos');
  await documents.getByText('Aucun document.').waitFor();

  // The page's own button, French whatever the system's language, is the field: named by its
  // label, a Tab stop showing its focus; the input behind it is hidden.
  const file = documents.getByLabel('Fichier (PDF, PNG ou JPEG, 8 Mo au plus)');
  const control = documents.locator('.file-field');
  assert.equal((await control.innerText()).replace(/\s+/g, ' ').trim(), 'Choisir un fichier Aucun fichier choisi');
  await documents.getByLabel('Titre', { exact: true }).focus();
  await page.keyboard.press('Shift+Tab');
  assert.equal(await file.evaluate((input) => input === document.activeElement), true);
  assert.equal(await file.evaluate((b) => getComputedStyle(b).outlineStyle), 'solid');

  // Another type is refused by the native side, with its message.
  await chooseFile(file, { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('pas un PDF') });
  await documents.getByRole('button', { name: 'Ajouter le document' }).click();
  await documents
    .getByRole('alert')
    .filter({ hasText: 'Champ « Fichier » : seuls les PDF, PNG et JPEG sont acceptés.' })
    .waitFor();

  // Without a title, the file name without its extension.
  const pdf = Buffer.from('%PDF-1.7\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n');
  await chooseFile(file, { name: 'radio.genou.pdf', mimeType: 'application/pdf', buffer: pdf });
  await control.getByText('radio.genou.pdf', { exact: true }).waitFor();
  await documents.getByRole('button', { name: 'Ajouter le document' }).click();
  await documents.getByText('radio.genou', { exact: true }).waitFor();
  assert.equal(await documents.getByRole('alert').count(), 0);
  const [stored] = await hostOk(host, 'document_list', { patientId: patient.id });
  assert.deepEqual([stored.title, stored.mime, stored.size_bytes], ['radio.genou', 'application/pdf', pdf.length]);
  await documents.getByText(`PDF, ${pdf.length} o, ajouté le`).waitFor();
  assert.equal(await (await inputBehind(file)).inputValue(), '');
  await world.screenshot(page, 'patient-documents.png');

  // Opening writes a private copy in a fresh folder of the outbox and hands it to the platform.
  await documents.getByRole('button', { name: 'Consulter radio.genou', exact: true }).click();
  const opened = await effectOf(host, page, 'open_path');
  assert.equal(basename(opened), 'radiogenou.pdf'); // the name keeps letters, digits and dashes
  assert.match(basename(dirname(opened)), /^[0-9a-f]{32}$/);
  assert.equal(basename(dirname(dirname(opened))), 'envoi');
  assert.deepEqual(readFileSync(opened), pdf);
  assert.equal(statSync(opened).mode & 0o777, 0o600);

  // Renamed through the prompt; a cancelled prompt changes nothing.
  page.once('dialog', (d) => d.dismiss());
  await documents.getByRole('button', { name: 'Renommer radio.genou', exact: true }).click();
  page.once('dialog', (d) => {
    assert.equal(d.message(), 'Nouveau titre');
    assert.equal(d.defaultValue(), 'radio.genou');
    void d.accept('  Radio du genou  ');
  });
  await documents.getByRole('button', { name: 'Renommer radio.genou', exact: true }).click();
  await documents.getByText('Radio du genou', { exact: true }).waitFor();
  const [renamed] = await hostOk(host, 'document_list', { patientId: patient.id });
  assert.deepEqual([renamed.id, renamed.title, renamed.created_at], [stored.id, 'Radio du genou', stored.created_at]);

  // Deleted after the confirmation.
  page.once('dialog', (d) => {
    assert.equal(d.message(), 'Supprimer le document « Radio du genou » ?');
    void d.accept();
  });
  await documents.getByRole('button', { name: 'Supprimer Radio du genou', exact: true }).click();
  await documents.getByText('Aucun document.').waitFor();
  assert.deepEqual(await hostOk(host, 'document_list', { patientId: patient.id }), []);
  noProblems(problems);
});

test('a template made on its screen expands by its shortcut and Tab in a note of its category', async () => {
  const { page, host, problems } = await world.session();
  await createStoreOnHost(host);
  const patient = await openPatientFile(page, host);

  await openMenu(page, 'Modèles');
  await heading(page, 'Modèles de texte').waitFor();
  await page.getByText("Aucun modèle pour l'instant.").waitFor();
  await page.getByRole('button', { name: 'Nouveau modèle' }).click();
  // The form comes in place of the button with the focus, and gives it back once saved.
  assert.equal((await focused(page)).name, 'Catégorie');
  assert.equal(await page.getByLabel('Catégorie', { exact: true }).inputValue(), 'advice');
  // The native side refuses a shortcut with a space, and the form stays.
  await page.getByLabel(/^Raccourci/).fill('la marche');
  await page.getByLabel('Texte du modèle', { exact: true }).fill('Marcher 20 minutes chaque jour.');
  await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
  await page
    .getByRole('alert')
    .filter({ hasText: 'Champ « Raccourci » : lettres minuscules, chiffres, - et _ seulement.' })
    .waitFor();
  await page.getByLabel(/^Raccourci/).fill('/marche');
  await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
  await page.getByRole('heading', { level: 2, name: 'Conseils donnés', exact: true }).waitFor();
  await page.getByText('marche', { exact: true }).waitFor();
  assert.equal((await focused(page)).name, 'Nouveau modèle');
  const [template] = await hostOk(host, 'template_list', { category: null });
  assert.deepEqual([template.category, template.shortcut], ['advice', 'marche']);

  await openMenu(page, 'Patients');
  await page.getByRole('button', { name: /^Martin Jeanne/ }).click();
  await page.getByRole('button', { name: 'Nouvelle consultation' }).click();
  await heading(page, 'Consultation').waitFor();
  await page.getByLabel('Insérer un modèle : Conseils donnés').waitFor();

  // In another category's note the shortcut stays as typed.
  const anamnesis = page.getByLabel('Anamnèse', { exact: true });
  await anamnesis.click();
  await page.keyboard.type('marche');
  await page.keyboard.press('Tab');
  assert.equal(await anamnesis.inputValue(), 'marche');
  await anamnesis.fill('');

  const advice = page.getByLabel('Conseils donnés', { exact: true });
  await advice.click();
  await page.keyboard.type('Repos. /marche');
  await page.keyboard.press('Tab');
  assert.equal(await advice.inputValue(), 'Repos. Marcher 20 minutes chaque jour.');
  // The caret stays at the end of the inserted text.
  await page.keyboard.type(' Bis');
  assert.equal(await advice.inputValue(), 'Repos. Marcher 20 minutes chaque jour. Bis');
  await world.screenshot(page, 'consultation-template.png');

  // The note is saved as it reads.
  const deadline = Date.now() + 15_000;
  let saved = null;
  while (Date.now() < deadline) {
    const [c] = await hostOk(host, 'consultation_list', { patientId: patient.id });
    saved = c ? (await hostOk(host, 'consultation_get', { id: c.id })).advice_given : null;
    if (saved === 'Repos. Marcher 20 minutes chaque jour. Bis') break;
    await page.waitForTimeout(100);
  }
  assert.equal(saved, 'Repos. Marcher 20 minutes chaque jour. Bis');
  noProblems(problems);
});

test('contacts kept in the address book, searched, and recommended to a patient', async () => {
  const { page, host, problems } = await world.session();
  await createStoreOnHost(host);
  await hostOk(host, 'patient_create', { input: { first_name: 'Jeanne', last_name: 'Martin', email: 'jeanne@exemple.fr' } });
  await page.goto(world.origin);
  await heading(page, 'Patients').waitFor();
  await openMenu(page, 'Carnet');
  await heading(page, "Carnet d'adresses").waitFor();
  await page.getByText("Aucun contact pour l'instant.").waitFor();

  const add = async (fields) => {
    await page.getByRole('button', { name: 'Nouveau contact' }).click();
    for (const [label, value] of Object.entries(fields)) {
      await page.getByLabel(new RegExp(`^${label}( \\*)?$`)).fill(value);
    }
    await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
    await page.getByRole('button', { name: 'Nouveau contact' }).waitFor();
  };
  await add({
    Nom: 'Élodie Durand',
    Spécialité: 'Kinésithérapie',
    Téléphone: '04 78 00 00 01',
    Ville: 'Lyon',
    RPPS: '100 0000 0001',
    Note: 'Privé',
  });
  await add({ Nom: 'Paul Roux', Spécialité: 'Podologie', Ville: 'Bron' });
  // The same RPPS number twice in one book: the native refusal, and the form stays.
  await page.getByRole('button', { name: 'Nouveau contact' }).click();
  await page.getByLabel(/^Nom( \*)?$/).fill('Doublon');
  await page.getByLabel('RPPS', { exact: true }).fill('10000000001');
  await page.getByRole('button', { name: 'Enregistrer', exact: true }).click();
  await page.getByRole('alert').filter({ hasText: 'Ce numéro RPPS est déjà dans le carnet.' }).waitFor();
  await page.getByRole('button', { name: 'Annuler', exact: true }).click();
  const stored = await hostOk(host, 'contact_list', { search: null });
  // By name without regard to ASCII case: "É" sorts after the ASCII letters.
  assert.deepEqual(stored.map((c) => [c.name, c.rpps]), [['Paul Roux', null], ['Élodie Durand', '10000000001']]);

  // Lower case on both sides, accents included.
  const search = page.getByRole('searchbox', { name: 'Rechercher un contact' });
  await search.fill('ÉLODIE');
  await page.getByText('Paul Roux').waitFor({ state: 'detached' });
  await page.getByText('Kinésithérapie · Lyon · 04 78 00 00 01').waitFor();
  await search.fill('dentiste');
  await page.getByText('Aucun contact ne correspond.').waitFor();
  await search.fill('');
  await page.getByText('Paul Roux').waitFor();
  await world.screenshot(page, 'contacts.png');

  // The recommendation, from the patient file: the chosen contact's details, never its note or RPPS.
  await openMenu(page, 'Patients');
  await page.getByRole('button', { name: /^Martin Jeanne/ }).click();
  await heading(page, 'Jeanne Martin').waitFor();
  await card(page, 'Recommander un confrère').getByRole('button', { name: 'Choisir des contacts' }).click();
  const dialog = page.getByRole('dialog', { name: 'Recommander un confrère' });
  await dialog.getByLabel('Spécialité', { exact: true }).selectOption('Kinésithérapie');
  await dialog.getByRole('group', { name: 'Contacts du carnet' }).getByLabel('Élodie Durand · Kinésithérapie · Lyon').check();
  await dialog.getByText('1 contact choisi. La note privée et le RPPS ne sont jamais envoyés.').waitFor();
  const message = await dialog.getByLabel('Message', { exact: true }).inputValue();
  assert.ok(message.startsWith('Bonjour Jeanne,\n\nComme convenu, voici les coordonnées du confrère'), message);
  assert.ok(message.includes('• Élodie Durand, Kinésithérapie\n  \u{1F4DE} 04 78 00 00 01\n  \u{1F4CD} Lyon'), message);
  assert.ok(!message.includes('Privé') && !message.includes('10000000001'), message);
  await world.screenshot(page, 'recommend.png');

  // Not sent directly: handed to the mail program, addressed to the patient; the dialog stays open.
  await dialog.getByRole('button', { name: "Préparer l'e-mail" }).click();
  await dialog
    .getByRole('status')
    .filter({ hasText: 'Le message est ouvert dans votre messagerie : relisez-le puis envoyez-le.' })
    .waitFor();
  const address = decodeURIComponent(await effectOf(host, page, 'open_url'));
  assert.ok(address.startsWith('mailto:jeanne@exemple.fr?'), address);
  assert.ok(address.includes('Élodie Durand, Kinésithérapie'), address);
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  noProblems(problems);
});
