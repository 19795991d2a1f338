import '../screens.css';
import { useEffect, useRef, useState } from 'preact/hooks';
import { patientCreate, patientGet, patientUpdate } from '../../commands/api';
import { toCommandError } from '../../commands/client';
import type { PatientInput } from '../../commands/types';
import { DateField } from '../../components/DateField';
import { ErrorLine, SelectField, StatusLine, TextField } from '../../components/fields';
import { PageHeader, primaryButton, secondaryButton, SectionCard } from '../../components/structure';
import { autosaveStateText, useAutosave } from '../../lib/autosave';
import { savesSettled, trackSave } from '../../lib/pendingSaves';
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
  const [form, setForm] = useState<PatientInput>(emptyPatientForm);
  const [saved, setSaved] = useState<PatientInput>(emptyPatientForm);
  // The last value stored: the reply normalises it ("72,5" comes back "72.5"), which is no reason to save again.
  const [sent, setSent] = useState<PatientInput | null>(null);
  const [load, setLoad] = useState<Load>(editing ? 'loading' : 'loaded');
  const [error, setError] = useState<string | null>(null);
  const [submitting, setSubmitting] = useState(false);
  const [leaving, setLeaving] = useState(false);
  const alive = useRef(true);
  const formRef = useRef<HTMLFormElement>(null);
  // A refused submission or leaving: the refused field takes the focus once drawn.
  const reveal = useRefusalReveal(formRef);
  const refused = refusedPatientField(error);

  useEffect(() => {
    alive.current = true;
    if (props.id === undefined) return;
    const id = props.id;
    void (async () => {
      await savesSettled();
      try {
        const patient = await patientGet(id);
        if (!alive.current) return;
        setForm(patientToForm(patient));
        setSaved(patientToForm(patient));
        setLoad('loaded');
      } catch (failure) {
        if (!alive.current) return;
        setError(toCommandError(failure).message);
        setLoad('failed');
      }
    })();
    return () => {
      alive.current = false;
    };
  }, [props.id]);

  const differs = !sameForm(form, saved) && !(sent !== null && sameForm(form, sent));
  const named = form.first_name.trim() !== '' || form.last_name.trim() !== '';
  // Only a file that loaded may be saved: empty fields after a failed load would blank the stored file.
  const canSave = editing && load === 'loaded' && differs && named;

  const save = async (value: PatientInput) => {
    if (props.id === undefined) return;
    const reply = await trackSave(patientUpdate(props.id, value));
    if (alive.current) {
      setSaved(patientToForm(reply));
      setSent(value);
    }
  };
  const autosave = useAutosave(form, canSave, save, { form: 'Profil du patient', stored: saved, labels: patientRefusalLabels });

  // Back to the file once what was typed is stored, so the file shows it.
  const back = async () => {
    // A date whose text is no date is said so, and the form stays open on it.
    if (formRef.current && !formRef.current.reportValidity()) return;
    if (!canSave) {
      props.onCancel();
      return;
    }
    setLeaving(true);
    // A refusal keeps the user here, beside the field it names.
    if (!(await autosave.settle())) props.onCancel();
    else if (alive.current) {
      setLeaving(false);
      reveal();
    }
  };

  const create = async (e: Event) => {
    e.preventDefault();
    if (editing) return;
    setError(null);
    setSubmitting(true);
    try {
      const patient = await patientCreate(form);
      props.onSaved(patient.id);
    } catch (failure) {
      if (alive.current) {
        setError(toCommandError(failure).message);
        setSubmitting(false);
        reveal();
      }
    }
  };

  const set = (key: keyof PatientInput, value: string) => setForm({ ...form, [key]: value });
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
          onSubmit={create}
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
              <button type="button" class={secondaryButton} disabled={leaving} onClick={() => void back()}>
                Retour au dossier
              </button>
            ) : (
              <>
                <button type="submit" class={primaryButton} disabled={submitting}>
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
