import '../screens.css';
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  feesRelationCreate,
  feesRelationDelete,
  feesRelations,
  feesRelationUpdate,
  practitionerConfirmRights,
  practitionerCreate,
  practitionerList,
  practitionerResetCode,
  practitionerSetActive,
  practitionerUpdate,
} from '../../commands/api';
import type { FeeRelation, Practitioner, Role } from '../../commands/types';
import { DateField } from '../../components/DateField';
import { ErrorLine, SelectField, TextField } from '../../components/fields';
import { PlusIcon } from '../../components/icons';
import { linkButton, primaryButton, secondaryButton, SectionCard, StatusBadge } from '../../components/structure';
import { ofName, toIsoDate } from '../../lib/format';
import { roleLabels } from '../../lib/labels';
import { useAction, useRead } from '../../lib/reads';
import { FeeRelationEditor } from '../fees/FeeRelationEditor';
import { ActivityJournalPanel } from './ActivityJournalPanel';
import {
  editPractitionerForm,
  newPractitionerForm,
  practitionerStatus,
  roleOptions,
  submittedInput,
  withNames,
  withRole,
  type PractitionerForm,
  type Rights,
} from './model';
import { RightsEditor, RightsSummary } from './RightsEditor';
import { Form } from '../../components/Form';

const noPractitioners: Practitioner[] = [];
const noRelations: FeeRelation[] = [];

type FormState =
  | { mode: 'closed' }
  | { mode: 'new'; form: PractitionerForm }
  | { mode: 'edit'; id: string; name: string; form: PractitionerForm };

/** The titulaire's page of the other practitioners: list, form, password resets and the journal. */
export function PractitionersSettings(props: { onFeesChanged?: () => void }) {
  const practitioners = useRead(practitionerList, []);
  // Without the fee relations every practitioner is shown without one.
  const fees = useRead(() => feesRelations().catch((): FeeRelation[] => []), []);
  const list = practitioners.value ?? noPractitioners;
  const relations = fees.value ?? noRelations;
  // The lists are read again after every change, also a refused one.
  const action = useAction({ reads: [practitioners, fees], readAfterFailure: true });
  const feeAction = useAction({ reads: [practitioners, fees] });
  const busy = action.busy || feeAction.busy;
  const error = action.error ?? practitioners.error;
  const setError = action.setError;
  const [state, setState] = useState<FormState>({ mode: 'closed' });
  const [resetFor, setResetFor] = useState<string | null>(null);
  const [resetCode, setResetCode] = useState('');
  const formRef = useRef<HTMLFormElement>(null);
  const today = toIsoDate();
  const formKey = state.mode === 'closed' ? null : state.mode === 'edit' ? state.id : 'new';

  // A form opened under a long list is brought into view.
  useEffect(() => {
    if (formKey !== null) formRef.current?.scrollIntoView?.({ block: 'start' });
  }, [formKey]);

  /** Runs one change; `then` once it succeeded. */
  const runAction = (work: () => Promise<unknown>, then?: () => void) =>
    action.run(work, () => {
      props.onFeesChanged?.();
      then?.();
    });

  /** A fee relation change: as a change above, but its failure goes back to the editor that shows it. */
  const runFeeChange = async (work: () => Promise<unknown>) => {
    let failure: unknown = null;
    const kept = () =>
      work().catch((f: unknown) => {
        failure = f;
        throw f;
      });
    await feeAction.run(kept, () => props.onFeesChanged?.());
    if (failure !== null) throw failure;
  };

  const form = state.mode === 'closed' ? null : state.form;
  // The form as it opened: anything else is not saved yet.
  const [start, setStart] = useState<PractitionerForm | null>(null);
  const open = (next: FormState) => {
    setState(next);
    setStart(next.mode === 'closed' ? null : next.form);
  };
  const formTitle = state.mode === 'edit' ? `Modifier ${state.name}` : 'Nouveau praticien';
  const setForm = (next: PractitionerForm) => {
    if (state.mode !== 'closed') setState({ ...state, form: next });
  };

  const submit = async (e: Event) => {
    e.preventDefault();
    if (state.mode === 'closed') return;
    const checked = submittedInput(state.form);
    if ('error' in checked) {
      setError(checked.error);
      return;
    }
    await runAction(
      () => (state.mode === 'edit' ? practitionerUpdate(state.id, checked.input) : practitionerCreate(checked.input, state.form.pin)),
      () => setState({ mode: 'closed' }),
    );
  };

  const toggleReset = (id: string) => {
    setResetCode('');
    setResetFor(resetFor === id ? null : id);
  };

  const submitReset = async (e: Event, id: string) => {
    e.preventDefault();
    await runAction(
      () => practitionerResetCode(id, resetCode),
      () => {
        setResetFor(null);
        setResetCode('');
      },
    );
  };

  return (
    <>
      <SectionCard title="Rempla & Collab">
        <ul class="practitioner-list">
          {list.map((p) => {
            const status = practitionerStatus(p, today);
            const isTitulaire = p.role === 'titulaire';
            return (
              <li key={p.id} class="practitioner-row" aria-label={p.display_name}>
                <div class="row">
                  <strong>{p.display_name}</strong>
                  <StatusBadge>{roleLabels[p.role] ?? p.role}</StatusBadge>
                  <StatusBadge tone={status.tone}>{status.label}</StatusBadge>
                </div>
                {!isTitulaire && (
                  <>
                    <RightsSummary practitioner={p} />
                    <div class="row">
                      {!p.rights_reviewed && (
                        <button
                          type="button"
                          class={`${primaryButton} btn-small`}
                          disabled={busy}
                          onClick={() => void runAction(() => practitionerConfirmRights(p.id))}
                        >
                          J'ai relu les droits : activer
                        </button>
                      )}
                      <button
                        type="button"
                        class={linkButton}
                        onClick={() => {
                          setError(null);
                          open({ mode: 'edit', id: p.id, name: p.display_name, form: editPractitionerForm(p) });
                        }}
                      >
                        Modifier
                      </button>
                      <button
                        type="button"
                        class={linkButton}
                        disabled={busy}
                        onClick={() => void runAction(() => practitionerSetActive(p.id, !p.active))}
                      >
                        {p.active ? 'Désactiver' : 'Réactiver'}
                      </button>
                    </div>
                    <div class="row">
                      <span class="muted-text">
                        {p.must_change_code
                          ? 'Mot de passe provisoire, pas encore remplacé par le praticien'
                          : 'Mot de passe choisi par le praticien'}
                      </span>
                      <button type="button" class={linkButton} disabled={busy} onClick={() => toggleReset(p.id)}>
                        Réinitialiser le mot de passe
                      </button>
                    </div>
                    <FeeRelationEditor
                      practitioner={p}
                      relation={relations.find((r) => r.practitioner_id === p.id) ?? null}
                      busy={busy}
                      onSave={(input, id) =>
                        runFeeChange(() => (id ? feesRelationUpdate(id, input) : feesRelationCreate(input)))
                      }
                      onDelete={(id) => runFeeChange(() => feesRelationDelete(id))}
                    />
                    {resetFor === p.id && (
                      <Form
                        draft={{ title: `Nouveau mot de passe provisoire ${ofName(p.display_name)}`, values: resetCode, opened: '' }}
                        class="inline-form"
                        onSubmit={(e) => void submitReset(e, p.id)}
                      >
                        <TextField
                          label={`Nouveau mot de passe provisoire ${ofName(p.display_name)} (8 caractères au moins)`}
                          help="Le praticien devra le remplacer à sa prochaine ouverture. Informez-le de cette réinitialisation : elle est inscrite au journal."
                          type="password"
                          autoComplete="new-password"
                          value={resetCode}
                          onChange={setResetCode}
                        />
                        <div>
                          <button type="submit" class={primaryButton} disabled={busy || [...resetCode].length < 8}>
                            Réinitialiser le mot de passe
                          </button>
                        </div>
                      </Form>
                    )}
                  </>
                )}
              </li>
            );
          })}
        </ul>
        {state.mode === 'closed' && <ErrorLine message={error} />}
        {state.mode === 'closed' && (
          <div>
            <button
              type="button"
              class={secondaryButton}
              onClick={() => {
                setError(null);
                open({ mode: 'new', form: newPractitionerForm() });
              }}
            >
              <PlusIcon />
              Ajouter un praticien
            </button>
          </div>
        )}
      </SectionCard>

      {form && state.mode !== 'closed' && (
        <SectionCard title={formTitle}>
          <Form box={formRef} draft={{ title: formTitle, values: form, opened: start }} class="stack" onSubmit={(e) => void submit(e)}>
            <div class="form-grid">
              <TextField label="Prénom" value={form.firstName} onChange={(v) => setForm(withNames(form, v, form.lastName))} />
              <TextField label="Nom" value={form.lastName} onChange={(v) => setForm(withNames(form, form.firstName, v))} />
              <SelectField
                label="Statut"
                value={form.input.role}
                options={roleOptions}
                onChange={(v) => setForm(withRole(form, v as Role, state.mode === 'new'))}
              />
              <TextField
                label="Initiales (2 à 4 lettres)"
                help="Elles forment sa série de factures : AAAA-XX-NNNNNN. Votre série à vous reste AAAA-NNNNNN."
                value={form.input.initials}
                onChange={(v) => setForm({ ...form, input: { ...form.input, initials: v.toUpperCase() } })}
              />
              {state.mode === 'new' ? (
                <TextField
                  label="Mot de passe provisoire"
                  help="Ce mot de passe ouvre le coffre à ce profil, depuis l'écran de déverrouillage. Remettez-le au praticien : il devra le remplacer dès sa première ouverture."
                  type="password"
                  autoComplete="new-password"
                  required
                  value={form.pin}
                  onChange={(v) => setForm({ ...form, pin: v })}
                />
              ) : (
                <div />
              )}
              <div />
              <DateField
                label="Début (facultatif)"
                value={form.input.start_date ?? ''}
                onChange={(v) => setForm({ ...form, input: { ...form.input, start_date: v === '' ? null : v } })}
              />
              <DateField
                label="Fin (facultative)"
                value={form.input.end_date ?? ''}
                onChange={(v) => setForm({ ...form, input: { ...form.input, end_date: v === '' ? null : v } })}
              />
            </div>
            <h3>Droits</h3>
            <RightsEditor
              rights={form.input as Rights}
              onChange={(partial) => setForm({ ...form, input: { ...form.input, ...partial } })}
            />
            <ErrorLine message={error} />
            <div class="row">
              <button type="submit" class={primaryButton} disabled={busy}>
                {state.mode === 'edit' ? 'Enregistrer' : 'Créer le profil'}
              </button>
              <button
                type="button"
                class={secondaryButton}
                onClick={() => {
                  setError(null);
                  setState({ mode: 'closed' });
                }}
              >
                Annuler
              </button>
            </div>
          </Form>
        </SectionCard>
      )}

      <div class="section-card">
        <div class="section-card-body">
          <ActivityJournalPanel practitioners={list} />
        </div>
      </div>
    </>
  );
}
