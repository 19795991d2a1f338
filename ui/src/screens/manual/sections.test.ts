// @vitest-environment happy-dom
// The manual states numbers the code decides: each is read here from the
// constant that decides it (page constants imported, native ones read from
// the C++ headers and sources), so a change on one side fails until the
// other follows.
import { h as el, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { native } from '../nativeSource';
import { maxChosenBytes } from '../billing/StampPanel';
import { pageStep as invoicePageStep } from '../billing/model';
import { backupWarningDays } from '../backups/BackupsPanel';
import { maxDocumentBytes } from '../documents/model';
import { pageStep as patientPageStep } from '../patients/PatientsScreen';
import { maxLockImageBytes } from '../vault/lockBackground';
import { inactivityMinutes } from '../../shell/AppRoot';
import { manualSections, type ManualSection } from './sections';
import { UserManual } from './UserManual';

function sectionText(id: ManualSection): string {
  const entry = manualSections.find((s) => s.id === id)!;
  const host = document.createElement('div');
  render(el('div', null, entry.body()), host);
  return host.textContent!.replace(/\s+/g, ' ');
}

const mebibytes = (bytes: number) => bytes / 1_048_576;
const thousands = (n: number) => String(n).replace(/\B(?=(\d{3})+$)/g, ' ');
const hours = (minutes: number) => `${Math.floor(minutes / 60)} h ${String(minutes % 60).padStart(2, '0')}`;

const minCode = native('zuvi-core/vault/keys.hpp', 'kMinCodeChars');

describe('numbers the manual states', () => {
  it.each<[ManualSection, string, string]>([
    ['demarrer', 'code length', `au moins ${minCode} caractères`],
    ['demarrer', 'free wrong codes', `Après ${native('zuvi-core/vault/lockout.hpp', 'kFreeFailures')} codes erronés`],
    ['demarrer', 'first wait', `attente de ${native('zuvi-core/vault/lockout.hpp', 'kFirstWaitSeconds')} secondes`],
    ['demarrer', 'inactivity lock', `après ${hours(inactivityMinutes)} sans frappe`],
    ['patients', 'patients per page', `les ${patientPageStep} patients vus en dernier`],
    ['patients', 'more per click', `en ajoute ${patientPageStep} de plus`],
    ['patients', 'search results', `jusqu'à ${native('zuvi-core/patients/patients.cpp', 'kListLimit')}`],
    ['patients', 'document size (page)', `${mebibytes(maxDocumentBytes)} Mo au plus`],
    ['patients', 'document size (native)', `${mebibytes(native('zuvi-core/documents/documents.hpp', 'kMaxBytes'))} Mo au plus`],
    ['rappels', 'follow-ups ahead', `dans les ${native('zuvi-core/agenda/followups.hpp', 'kFollowUpAheadDays')} prochains jours`],
    ['rappels', 'follow-ups late', `en retard de ${native('zuvi-core/agenda/followups.hpp', 'kFollowUpPastDays')} jours`],
    ['rappels', 'done follow-ups kept', `restent ${native('zuvi-core/agenda/followups.hpp', 'kFollowUpDoneDays')} jours`],
    ['factures', 'invoices per page', `les ${invoicePageStep} dernières factures`],
    ['motdepasse', 'password length', `Au moins ${minCode} caractères`],
    ['sauvegardes', 'backup warning', `a ${backupWarningDays} jours ou plus`],
    ['reglages', 'stamp size', `jusqu'à ${mebibytes(maxChosenBytes)} Mo`],
    ['reglages', 'lock image size', `${mebibytes(maxLockImageBytes)} Mo au plus`],
    ['praticiens', 'journal rows', `les ${thousands(native('zuvi-core/db/activity.hpp', 'kKeptRows'))} dernières actions`],
    ['praticiens', 'provisional password', `au moins ${minCode} caractères à remettre`],
  ])('%s states the %s', (id, _what, phrase) => {
    expect(sectionText(id)).toContain(phrase);
  });
});

describe('the manual screen', () => {
  const host = document.createElement('div');
  afterEach(() => render(null, host));

  const titles = [
    'Démarrer et protéger vos données',
    'Patients et dossiers',
    'Consultations',
    'Modèles de texte',
    'Agenda',
    'Rappels de rendez-vous',
    'Factures',
    'Envoyer des e-mails (factures, rappels)',
    'Comptabilité',
    "Carnet d'adresses et recommandation d'un confrère",
    'Migration depuis Talvero (le site)',
    'Changer le mot de passe',
    'Sauvegardes et restauration',
    'Mises à jour du logiciel',
    'Réglages',
    'Suggestions et difficultés',
    'Collaborateurs et remplaçants',
    "Conditions générales d'utilisation",
  ];
  const buttons = () => [...host.querySelectorAll('nav[aria-label="Rubriques du manuel"] button')] as HTMLButtonElement[];
  const heading = () => host.querySelector('article[aria-labelledby="manuel-titre"] h2#manuel-titre')!.textContent;

  it('lists the 18 titles in order whichever section is shown, the chosen one marked', async () => {
    await act(() => render(el(UserManual, null), host));
    expect(heading()).toBe(titles[0]);
    for (const [i, title] of titles.entries()) {
      await act(() => buttons()[i].click());
      expect(buttons().map((b) => b.textContent)).toEqual(titles);
      expect(heading()).toBe(title);
      expect(buttons().filter((b) => b.getAttribute('aria-current') === 'page').map((b) => b.textContent)).toEqual([title]);
    }
  });

  it('opens on the first section again after leaving', async () => {
    await act(() => render(el(UserManual, null), host));
    await act(() => buttons()[8].click());
    expect(heading()).toBe('Comptabilité');
    await act(() => render(null, host));
    await act(() => render(el(UserManual, null), host));
    expect(heading()).toBe('Démarrer et protéger vos données');
  });

  it('holds only text: no image, link or button in a body', () => {
    for (const s of manualSections) {
      const body = document.createElement('div');
      render(el('div', null, s.body()), body);
      expect(body.querySelector('img, a, button, input'), s.id).toBeNull();
      expect(body.textContent!.trim().length, s.id).toBeGreaterThan(100);
    }
  });

  // Assistive technology lists a page by its headings: a level skipped reads as a part missing.
  it('keeps the headings in order in every section, no level skipped below the one before', async () => {
    await act(() => render(el(UserManual, null), host));
    for (const [i, title] of titles.entries()) {
      await act(() => buttons()[i].click());
      const levels = [...host.querySelectorAll('h1, h2, h3, h4, h5, h6')].map((h) => Number(h.tagName[1]));
      expect(levels.slice(0, 2), title).toEqual([1, 2]);
      const skips = levels.filter((level, k) => k > 0 && level > levels[k - 1] + 1);
      expect(skips, title).toEqual([]);
    }
  });

  it('names the terms of use articles in order', () => {
    const body = document.createElement('div');
    render(el('div', null, manualSections[17].body()), body);
    expect([...body.querySelectorAll('h3')].map((h) => h.textContent)).toEqual([
      '1. Objet',
      "2. Un outil d'aide, sous votre responsabilité",
      '3. Données de santé et protection des données',
      '4. Mot de passe, clé de secours et sauvegardes',
      '5. Comptabilité, facturation et redevances',
      '6. Courriels, mises à jour, collaborateurs',
      '7. Propriété et licence',
      '8. Limite de responsabilité',
      '9. Évolution des conditions et contact',
    ]);
  });
});
