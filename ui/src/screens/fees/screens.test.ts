// @vitest-environment happy-dom
// The fee screens against a stand-in for the native channel.
import { h as el } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { CommandError } from '../../commands/client';
import type { FeeRelation, Practitioner } from '../../commands/types';
import { alertText, button, click, failure, hasButton, sentOf, settle, setUp, show, tearDown, type, type Harness } from '../harness';
import { FeeDocumentsPanel } from './FeeDocumentsPanel';
import { FeeRelationEditor } from './FeeRelationEditor';
import type { FeeStatementRow } from './model';

let h: Harness;
beforeEach(() => {
  h = setUp();
});
afterEach(() => tearDown(h));

const text = () => h.host.textContent ?? '';

describe('FeeRelationEditor', () => {
  const replacing: Pick<Practitioner, 'id' | 'role' | 'start_date' | 'display_name'> = {
    id: 'p2', role: 'remplacant', start_date: '2026-01-01', display_name: 'Paul Lenoir',
  };

  it('blocks a first relation until the profile has a start date', async () => {
    await show(h, el(FeeRelationEditor, {
      practitioner: { ...replacing, start_date: null }, relation: null, busy: false,
      onSave: async () => undefined, onDelete: async () => undefined,
    }));
    expect(text()).toContain('Aucune redevance');
    expect(text()).toContain("Renseignez d'abord la date de début dans le profil (« Modifier »)");
    expect(button(h, 'Définir la redevance').disabled).toBe(true);
  });

  it('sends what the replacing practitioner form holds, and shows a refusal from the page or the native side', async () => {
    const saved: unknown[] = [];
    let refuse: string | null = 'ce praticien a déjà une redevance : modifiez-la';
    await show(h, el(FeeRelationEditor, {
      practitioner: replacing, relation: null, busy: false,
      onSave: async (input, id) => {
        saved.push([input, id]);
        if (refuse) throw new CommandError('invalid', refuse);
      },
      onDelete: async () => undefined,
    }));
    await click(h, 'Définir la redevance');
    expect(text()).toContain('Nouvelle redevance de Paul Lenoir');
    const who = h.host.querySelector('select') as HTMLSelectElement;
    act(() => {
      who.value = 'titulaire';
      who.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await type(h, 'Pourcentage reversé au praticien (%)', '12,505');
    await click(h, 'Enregistrer');
    expect(alertText(h)).toBe('Vérifiez le pourcentage et les sommes : nombres attendus.');
    expect(saved).toEqual([]);

    await type(h, 'Pourcentage reversé au praticien (%)', '70');
    await click(h, 'Enregistrer');
    expect(saved).toEqual([[{
      practitioner_id: 'p2', collects: 'titulaire', percent_bp: 7000, fixed_cents: 0, per_consult_cents: 0,
      amount_mode: 'ht', vat_qualification: 'a_verifier',
    }, null]]);
    // The native refusal is shown and the form stays open with what was typed.
    expect(alertText(h)).toBe('ce praticien a déjà une redevance : modifiez-la');
    expect(hasButton(h, 'Enregistrer')).toBe(true);
    refuse = null;
    await click(h, 'Enregistrer');
    expect(hasButton(h, 'Enregistrer')).toBe(false);
  });

  it('summarises a relation and passes its id to the delete, whose failure it shows', async () => {
    const relation: FeeRelation = {
      id: 'r1', practitioner_id: 'p2', kind: 'remplacement', collects: 'titulaire', start_date: '2026-01-01', end_date: null,
      periodicity: 'monthly', percent_bp: 7000, fixed_cents: 0, per_consult_cents: 0, amount_mode: 'ht', vat_qualification: 'occasionnel',
    };
    const deleted: string[] = [];
    await show(h, el(FeeRelationEditor, {
      practitioner: replacing, relation, busy: false, onSave: async () => undefined,
      onDelete: async (id) => {
        deleted.push(id);
        throw new CommandError('invalid', 'Cette relation a servi à un document validé : donnez-lui plutôt une date de fin.');
      },
    }));
    expect(text()).toContain('Le titulaire encaisse');
    expect(text()).toContain('70 % reversés · mensuelle · TVA : remplacement réellement occasionnel · du 1 janvier 2026 (sans fin)');
    await click(h, 'Supprimer la redevance');
    expect(deleted).toEqual(['r1']);
    expect(alertText(h)).toBe('Cette relation a servi à un document validé : donnez-lui plutôt une date de fin.');
    await click(h, 'Modifier la redevance');
    expect(text()).toContain("Un remplacement régulier ou une simple mise à disposition du cabinet ne bénéficie pas nécessairement de la tolérance");
  });
});

const draft: FeeStatementRow = {
  id: 's1', practitioner_name: 'Paul Lenoir', collects: 'praticien', period_start: '2026-01-01', period_end: '2026-01-31',
  status: 'brouillon', base_cents: 250000, invoices_count: 3, percent_bp: 2500, fixed_cents: 0, per_consult_cents: 0,
  amount_mode: 'ht', vat_treatment: 'none', vat_rate_bp: 2000, ht_cents: 62500, vat_cents: 0, ttc_cents: 62500,
  remainder_cents: 187500, mention: null, doc_number: null, issue_date: null,
  blockers: ["Indiquez si la TVA s'applique à vos redevances taxables (oui ou non) dans la fiscalité des redevances."],
};

function answerPanel(statements: FeeStatementRow[], franchise = 'a_confirmer') {
  h.answers.fees_generate = () => ({ ok: 0 });
  h.answers.fees_vat_get = () => ({ ok: { franchise, vat_rate_bp: 2000, threshold_base_cents: 3750000, threshold_major_cents: 4125000 } });
  h.answers.fees_statements = () => ({ ok: statements });
  h.answers.fees_franchise = ({ year }) => ({
    ok: { year, redevances_ht_cents: 3100000, exempt_cents: 0, threshold_base_cents: 3750000, threshold_major_cents: 4125000, level: 'proche', franchise },
  });
}

describe('FeeDocumentsPanel', () => {
  it('drafts the ended periods before reading, and keeps a blocked draft from validation', async () => {
    answerPanel([draft, { ...draft, id: 's0', status: 'annulee', doc_number: 'RED-2026-000001', period_start: '2025-12-01', period_end: '2025-12-31', blockers: [] }]);
    await show(h, el(FeeDocumentsPanel, {}));
    expect(h.sent.map((s) => s.cmd).slice(0, 2)).toEqual(['fees_generate', 'fees_vat_get']);
    expect(sentOf(h, 'fees_statements')[0].args).toEqual({ year: null });
    expect(text()).toContain('1 brouillon en attente de validation.');
    const items = [...h.host.querySelectorAll('ul[aria-label="Documents"] > li')];
    expect(items).toHaveLength(2);
    expect(items[0].textContent).toContain('Brouillon');
    expect(items[0].textContent).toContain(draft.blockers[0]);
    expect(items[0].querySelector('.fee-warning')?.textContent).toBe(draft.blockers[0]);
    const validate = [...items[0].querySelectorAll('button')].find((b) => b.textContent === 'Valider')!;
    expect(validate.disabled).toBe(true);
    // A cancelled document: dimmed, only its PDF.
    expect(items[1].className).toContain('is-cancelled');
    expect([...items[1].querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Voir le PDF']);
    expect(items[1].textContent).toContain('Annulé');
  });

  it('validates, reloads, and says what the export wrote', async () => {
    answerPanel([{ ...draft, blockers: [] }], 'non');
    h.answers.fees_validate = () => ({ ok: { ...draft, status: 'validee' } });
    h.answers.fees_export = () => ({ ok: 'Talvero-redevances-2026.csv' });
    await show(h, el(FeeDocumentsPanel, {}));
    await click(h, 'Valider');
    // The figures on screen go with the validation, for the native side to compare.
    expect(sentOf(h, 'fees_validate')[0].args).toEqual({
      id: 's1',
      shown: {
        collects: 'praticien', base_cents: 250000, invoices_count: 3, percent_bp: 2500, fixed_cents: 0, per_consult_cents: 0,
        amount_mode: 'ht', vat_treatment: 'none', vat_rate_bp: 2000, ht_cents: 62500, vat_cents: 0, ttc_cents: 62500,
        remainder_cents: 187500,
      },
    });
    expect(sentOf(h, 'fees_generate')).toHaveLength(2);
    expect(h.host.querySelector('[role=status]')?.textContent).toBe(
      'Document validé : numéro attribué, écritures de comptabilité créées.',
    );
    await click(h, `Exporter ${new Date().getFullYear()} en CSV (honoraires, rétrocessions, redevances HT et TVA séparés)`);
    expect(text()).toContain("Fichier « Talvero-redevances-2026.csv » affiché à l'écran (Explorateur ou Finder), effacé au verrouillage.");
  });

  it('shows a failed action in its error line', async () => {
    answerPanel([{ ...draft, blockers: [] }], 'non');
    h.answers.fees_validate = () => failure('la période n\'est pas terminée');
    await show(h, el(FeeDocumentsPanel, {}));
    await click(h, 'Valider');
    expect(alertText(h)).toBe("la période n'est pas terminée");
    expect(button(h, 'Valider').disabled).toBe(false);
    // A refused validation may have saved new figures: the list is read again.
    expect(sentOf(h, 'fees_statements')).toHaveLength(2);
  });

  it('saves the franchise choice after the pause, refusing an empty rate first', async () => {
    answerPanel([], 'a_confirmer');
    h.answers.fees_vat_set = ({ input }) => ({ ok: input });
    await show(h, el(FeeDocumentsPanel, {}));
    const choice = h.host.querySelector('select') as HTMLSelectElement;
    expect([...choice.options].map((o) => o.textContent)).toEqual(['Choisir…', 'Oui', 'Non']);
    act(() => {
      choice.value = 'oui';
      choice.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await type(h, 'Taux de TVA (%)', '');
    await settle(700);
    expect(alertText(h)).toBe('Vérifiez le taux et les seuils : nombres attendus.');
    expect(sentOf(h, 'fees_vat_set')).toHaveLength(0);
    await type(h, 'Taux de TVA (%)', '20');
    await type(h, 'Seuil de base (€ HT)', '37 500 €');
    await settle(700);
    expect(sentOf(h, 'fees_vat_set').map((s) => s.args)).toEqual([
      { input: { franchise: 'oui', vat_rate_bp: 2000, threshold_base_cents: 3750000, threshold_major_cents: 4125000 } },
    ]);
    await settle();
    expect(text()).toContain('Vous approchez du seuil de la franchise (80 % du seuil de base).');
    expect(text()).toContain('Redevances HT perçues en');
  });
});
