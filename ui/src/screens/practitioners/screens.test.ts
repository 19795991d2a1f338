// @vitest-environment happy-dom
// The practitioners panel and the questionnaire's fields against a stand-in for the native channel.
import { h as el } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Practitioner } from '../../commands/types';
import { alertText, button, click, failure, sentOf, settle, setUp, show, tearDown, type, type Harness } from '../harness';
import { StructuredQuestionnaire } from '../patients/questionnaire/StructuredQuestionnaire';
import { type Answers } from '../patients/questionnaire/questionnaire';
import { PractitionersSettings } from './PractitionersSettings';

let h: Harness;
let changes = 0;
const onFeesChanged = () => {
  changes++;
};
beforeEach(() => {
  h = setUp();
  changes = 0;
});
afterEach(() => tearDown(h));

const titulaire = {
  id: '00000000-0000-4000-a000-000000000001', display_name: 'Titulaire', role: 'titulaire', initials: '', active: true,
  start_date: null, end_date: null, patients_scope: 'write', history_shared: false, history_write: false,
  agenda_scope: 'write', compta_scope: 'own', contacts_scope: 'read', templates_scope: 'read', titulaire_access: 'full',
  rights_reviewed: true, must_change_code: false,
} as Practitioner;
const lea = {
  ...titulaire, id: 'aaaaaaaa-0000-4000-a000-000000000002', display_name: 'Léa', role: 'collaborateur', initials: 'LR',
  patients_scope: 'read', history_shared: true, agenda_scope: 'none', must_change_code: true,
} as Practitioner;

describe('PractitionersSettings', () => {
  it('refuses a single-word name without sending anything, and sends the whole record once named', async () => {
    h.answers.practitioner_list = () => ({ ok: [titulaire, lea] });
    h.answers.practitioner_update = () => ({ ok: lea });
    await show(h, el(PractitionersSettings, { onFeesChanged }));
    await click(h, 'Modifier');
    expect(h.host.textContent).toContain('Modifier Léa');
    await click(h, 'Enregistrer');
    expect(alertText(h)).toBe('Indiquez le prénom et le nom du praticien.');
    expect(sentOf(h, 'practitioner_update')).toEqual([]);

    await type(h, 'Nom', 'Roux');
    // Other files closed: the notes row goes, its values stay and are still sent.
    const patientsRow = h.host.querySelector('form [role=radiogroup][aria-label="Dossiers patients des autres"]')!;
    act(() => [...patientsRow.querySelectorAll<HTMLButtonElement>('[role=radio]')].find((b) => b.textContent === 'Aucun droit')!.click());
    await settle();
    const form = h.host.querySelector('form')!;
    expect(form.textContent).not.toContain('Notes des autres praticiens');
    expect(form.textContent).toContain('Accès personnalisés : réglés à la main ci-dessous.');
    await click(h, 'Enregistrer');
    expect(sentOf(h, 'practitioner_update').map((s) => s.args)).toEqual([
      {
        id: lea.id,
        input: {
          display_name: 'Léa Roux', role: 'collaborateur', initials: 'LR', start_date: null, end_date: null,
          patients_scope: 'own', history_shared: true, history_write: false, agenda_scope: 'none', compta_scope: 'own',
          contacts_scope: 'read', templates_scope: 'read', titulaire_access: 'full',
        },
      },
    ]);
    expect(sentOf(h, 'practitioner_list')).toHaveLength(2);
    expect(h.host.querySelector('form')).toBeNull();
    expect(changes).toBe(1);
  });

  it('enables the password reset from 8 characters and shows a native refusal under the list', async () => {
    h.answers.practitioner_list = () => ({ ok: [titulaire, lea] });
    h.answers.practitioner_reset_code = () => ({ err: { code: 'weak_code', message: 'Ce code est trop courant : choisissez-en un autre.' } });
    await show(h, el(PractitionersSettings, { onFeesChanged }));
    expect(h.host.textContent).toContain('Mot de passe provisoire, pas encore remplacé par le praticien');
    await click(h, 'Réinitialiser le mot de passe');
    const label = 'Nouveau mot de passe provisoire de Léa (8 caractères au moins)';
    const submit = () => [...h.host.querySelectorAll<HTMLButtonElement>('button[type=submit]')].at(-1)!;
    await type(h, label, '1234567');
    expect(submit().disabled).toBe(true);
    await type(h, label, 'motdepasse');
    expect(submit().disabled).toBe(false);
    act(() => submit().click());
    await settle();
    expect(sentOf(h, 'practitioner_reset_code').map((s) => s.args)).toEqual([{ id: lea.id, code: 'motdepasse' }]);
    expect(alertText(h)).toBe('Ce code est trop courant : choisissez-en un autre.');
    expect(changes).toBe(0);
  });

  it('shows a failure of the list in the error line', async () => {
    h.answers.practitioner_list = () => failure('Réservé au titulaire du cabinet.');
    await show(h, el(PractitionersSettings, { onFeesChanged }));
    expect(alertText(h)).toBe('Réservé au titulaire du cabinet.');
  });

  it('drops a journal answer that comes after the filter changed', async () => {
    let release!: () => void;
    const entry = { id: 1, at: '2026-11-07 10:00:00', practitioner_name: 'Titulaire', action: 'créé', entity: 'profil', label: 'Léa' };
    h.answers.practitioner_list = () => ({ ok: [titulaire, lea] });
    h.answers.practitioner_journal = (args) =>
      args.practitionerId === null ? new Promise((resolve) => (release = () => resolve({ ok: [entry] }))) : { ok: [] };
    await show(h, el(PractitionersSettings, { onFeesChanged }));
    await click(h, "Voir le journal d'activité");
    expect(button(h, "Masquer le journal d'activité").getAttribute('aria-expanded')).toBe('true');
    const filter = h.host.querySelector<HTMLSelectElement>('select')!;
    act(() => {
      filter.value = lea.id;
      filter.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await settle();
    release();
    await settle();
    expect(sentOf(h, 'practitioner_journal').map((s) => s.args)).toEqual([
      { practitionerId: null, limit: 200 },
      { practitionerId: lea.id, limit: 200 },
    ]);
    expect(h.host.textContent).toContain("Rien à afficher pour l'instant.");
    expect(h.host.textContent).not.toContain('créé · profil');
  });
});

describe('StructuredQuestionnaire', () => {
  function Form(props: { start: Answers; seen: Answers[] }) {
    return el(StructuredQuestionnaire, {
      reasonCategory: 'lombalgie',
      answers: props.start,
      sex: 'F',
      onReasonChange: () => undefined,
      onAnswersChange: (a: Answers) => props.seen.push(a),
    });
  }

  it('shows the precision input while "Autre" is ticked and clears a yes/no answer with "Effacer"', async () => {
    const seen: Answers[] = [];
    await show(h, el(Form, { start: { ax_treatments: ['other'], rf_fever: 'yes' }, seen }));
    const precision = h.host.querySelector<HTMLInputElement>('input[aria-label="Qu\'avez-vous déjà essayé ? : précisez"]');
    expect(precision).not.toBeNull();
    expect(h.host.querySelector('[role=status]')!.textContent).toContain('Fièvre associée ?');
    await click(h, 'Effacer');
    expect(seen.at(-1)).toEqual({ ax_treatments: ['other'] });
  });

  it('hides the precision input without "Autre" and words nothing differently without a suffix', async () => {
    await show(h, el(Form, { start: { ax_treatments: ['rest'] }, seen: [] }));
    expect(h.host.querySelector('input[aria-label$=": précisez"]')).toBeNull();
    expect(h.host.querySelectorAll('fieldset.question-group')[0].querySelector('legend')!.textContent).toBe('Signaux de précaution');
  });
});
