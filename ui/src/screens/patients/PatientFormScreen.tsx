import '../screens.css';
import { useRef, useState } from 'preact/hooks';
import { patientCreate, patientGet, patientUpdate } from '../../commands/api';
import type { PatientInput } from '../../commands/types';
import { DateField } from '../../components/DateField';
import { ErrorLine, SelectField, StatusLine, TextField } from '../../components/fields';
import { PageHeader, primaryButton, secondaryButton, SectionCard } from '../../components/structure';
import { autosaveStateText, useAutosave } from '../../lib/autosave';
import { savesSettled, trackSave } from '../../lib/pendingSaves';
import { useAction, useFormRead } from '../../lib/reads';
import { useRefusalReveal } from '../../lib/refusal';
import {
  emptyPatientForm,
  patientFormFields,
  patientFormSections,
  patientRefusalLabels,
  patientToForm,
  refusedPatientField,
  sameForm,
  sexOptions,
} from './model';
import { Form } from '../../components/Form';

type Load = 'loading' | 'loaded' | 'failed';

/** A new patient's form (saved on its button) or an existing file's identity (saved automatically). */
export function PatientFormScreen(props: { id?: string; onSaved: (id: string) => void; onCancel: () => void }) {
  const editing = props.id !== undefined;
  const [blank] = useState(emptyPatientForm);
  // A save made on the way here lands before the file is read.
  const patient = useFormRead(
    async () => {
      await savesSettled();
      return patientGet(props.id!);
    },
    [props.id],
    { initial: blank, form: patientToForm, when: editing },
  );
  const { form } = patient;
  const saved = patient.stored ?? blank;
  // The last value stored: the reply normalises it ("72,5" comes back "72.5"), which is no reason to save again.
  const [sent, setSent] = useState<PatientInput | null>(null);
  const load: Load = !editing || patient.stored !== null ? 'loaded' : patient.error !== null ? 'failed' : 'loading';
  const creation = useAction();
  const leaving = useAction();
  const error = creation.error ?? patient.error;
  const formRef = useRef<HTMLFormElement>(null);
  // A refused submission or leaving: the refused field takes the focus once drawn.
  const reveal = useRefusalReveal(formRef);
  const refused = refusedPatientField(error);

  const differs = !sameForm(form, saved) && !(sent !== null && sameForm(form, sent));
  const named = form.first_name.trim() !== '' || form.last_name.trim() !== '';
  // Only a file that loaded may be saved: empty fields after a failed load would blank the stored file.
  const canSave = editing && load === 'loaded' && differs && named;

  const save = (value: PatientInput) =>
    patient.store(() => trackSave(patientUpdate(props.id!, value)), { then: () => setSent(value) });
  const autosave = useAutosave(form, canSave, save, { form: 'Profil du patient', stored: saved, labels: patientRefusalLabels });

  // Back to the file once what was typed is stored, so the file shows it.
  const back = async () => {
    // A date whose text is no date is said so, and the form stays open on it.
    if (formRef.current && !formRef.current.reportValidity()) return;
    if (!canSave) {
      props.onCancel();
      return;
    }
    // A refusal keeps the user here, beside the field it names.
    await leaving.run(autosave.settle, (left) => (left ? reveal() : props.onCancel()));
  };

  const create = (e: Event) => {
    e.preventDefault();
    if (editing) return;
    return creation.run(
      () => patientCreate(form),
      (created) => props.onSaved(created.id),
      reveal,
    );
  };

  const set = (key: keyof PatientInput, value: string) => patient.set({ [key]: value });
  // A new file's refusal is the button's; an open file's, its autosave's.
  const fieldError = (key: keyof PatientInput) => autosave.fieldError(key) ?? (refused === key ? error : null);

  return (
    <div class="stack">
      <PageHeader title={editing ? 'Modifier le profil' : 'Nouveau patient'} />
      {load === 'loading' ? (
        <p class="muted-text">Chargement...</p>
      ) : (
        <Form
          // An open file saves as typed; a new one, on its button.
          draft={editing ? null : { title: 'Nouveau patient', values: form, opened: emptyPatientForm() }}
          class="stack"
          box={formRef}
          onSubmit={(e) => void create(e)}
        >
          <fieldset class="plain-fieldset stack" disabled={load === 'failed'}>
            {patientFormSections.map((section) => (
              <SectionCard key={section.title} title={section.title}>
                <div class="form-grid">
                  {section.fields.map((f) =>
                    f.type === 'sex' ? (
                      <SelectField
                        key={f.key}
                        label={f.label}
                        value={form[f.key]}
                        options={sexOptions}
                        onChange={(v) => set(f.key, v)}
                        error={fieldError(f.key)}
                      />
                    ) : f.type === 'date' ? (
                      <DateField
                        key={f.key}
                        label={f.label}
                        value={form[f.key]}
                        onChange={(v) => set(f.key, v)}
                        error={fieldError(f.key)}
                      />
                    ) : (
                      <TextField
                        key={f.key}
                        label={f.label}
                        type={f.type}
                        value={form[f.key]}
                        onChange={(v) => set(f.key, v)}
                        error={fieldError(f.key)}
                      />
                    ),
                  )}
                </div>
              </SectionCard>
            ))}
          </fieldset>
          {/* A refusal that names a field is shown beside that field. */}
          <ErrorLine message={refused ? null : (error ?? autosave.otherError(patientFormFields))} />
          {editing && differs && !named && (
            <p class="muted-text">Indiquez au moins le nom ou le prénom pour enregistrer.</p>
          )}
          {editing && <StatusLine text={autosaveStateText(autosave.state)} />}
          <div class="row">
            {editing ? (
              <button type="button" class={secondaryButton} disabled={leaving.busy} onClick={() => void back()}>
                Retour au dossier
              </button>
            ) : (
              <>
                <button type="submit" class={primaryButton} disabled={creation.busy}>
                  Enregistrer
                </button>
                <button type="button" class={secondaryButton} onClick={props.onCancel}>
                  Annuler
                </button>
              </>
            )}
          </div>
        </Form>
      )}
    </div>
  );
}
