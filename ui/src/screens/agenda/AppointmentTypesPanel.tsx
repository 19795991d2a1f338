import '../screens.css';
import './agenda.css';
import { useRef, useState } from 'preact/hooks';
import { appointmentTypeCreate, appointmentTypeDelete, appointmentTypeList, appointmentTypeUpdate } from '../../commands/api';
import type { AppointmentColour, AppointmentType } from '../../commands/types';
import { useFocusWhen } from '../../components/focusWhen';
import { ErrorLine, SelectField, TextField } from '../../components/fields';
import { Form } from '../../components/Form';
import { PlusIcon, TrashIcon } from '../../components/icons';
import { dangerButton, linkButton, primaryButton, SectionCard, secondaryButton } from '../../components/structure';
import { drawnOf, RowList, useDrawnRows } from '../../lib/drawnRows';
import { appointmentColours } from '../../lib/labels';
import { useAction, useRead } from '../../lib/reads';
import { colourOf } from './model';

const colourOptions = Object.entries(appointmentColours).map(([value, label]) => ({ value, label }));
const noTypes: AppointmentType[] = [];
const emptyForm = { name: '', duration: '45', color: 'petrol' as AppointmentColour };
const typeKey = (t: AppointmentType) => t.id;
/** A type's row as a first picture reckons it (one line). */
const typeRowSize = 40;
const formOf = (t: AppointmentType) => ({ name: t.name, duration: String(t.duration_min), color: colourOf(t) });

/** The practice's appointment types, in the agenda settings. The native side checks every field. */
export function AppointmentTypesPanel() {
  const read = useRead(appointmentTypeList, []);
  const types = read.value ?? noTypes;
  // Each change reads the list again once it is stored.
  const saving = useAction({ reads: [read] });
  const removing = useAction({ reads: [read] });
  const [form, setForm] = useState(emptyForm);
  const [editing, setEditing] = useState<string | null>(null);
  const [armed, setArmed] = useState<string | null>(null);
  const confirm = useRef<HTMLButtonElement>(null);
  // The list goes with its last type: the form that adds one then takes the focus.
  const formBox = useRef<HTMLFormElement>(null);
  const drawn = useDrawnRows(types, typeKey, typeRowSize, formBox);

  useFocusWhen(confirm, armed);

  const reset = () => {
    setForm(emptyForm);
    setEditing(null);
    saving.setError(null);
  };

  const submit = (e: Event) => {
    e.preventDefault();
    const input = { name: form.name, duration_min: form.duration.trim() === '' ? 0 : Number(form.duration), color: form.color };
    return saving.run(() => (editing ? appointmentTypeUpdate(editing, input) : appointmentTypeCreate(input)), reset);
  };

  const remove = (id: string) => {
    setArmed(null);
    return removing.run(() => appointmentTypeDelete(id));
  };

  const edited = types.find((t) => t.id === editing);
  const title = editing ? 'Modifier le type' : 'Ajouter un type';
  return (
    <SectionCard title="Types de rendez-vous">
      <ErrorLine message={removing.error ?? read.error} />
      <RowList drawn={drawn} class="agenda-type-rows" label="Types de rendez-vous" empty={null}>
        {drawnOf(types, drawn).map((t) => (
          <li key={t.id} class="agenda-type-row" style={{ '--ev': `var(--ev-${colourOf(t)})` }}>
            <span class="agenda-dot" aria-hidden="true" />
            <span class="agenda-type-name">{t.name}</span>
            <span class="muted-text">{t.duration_min} min</span>
            <button
              type="button"
              class={linkButton}
              onClick={() => {
                setEditing(t.id);
                setForm(formOf(t));
                saving.setError(null);
              }}
            >
              Modifier
            </button>
            {armed === t.id ? (
              <button
                ref={confirm}
                type="button"
                class={`${dangerButton} btn-small`}
                onBlur={() => setArmed(null)}
                onClick={() => void remove(t.id)}
              >
                Confirmer
              </button>
            ) : (
              <button type="button" class="agenda-icon-button" aria-label={`Supprimer ${t.name}`} onClick={() => setArmed(t.id)}>
                <TrashIcon />
              </button>
            )}
          </li>
        ))}
      </RowList>
      <Form
        box={formBox}
        draft={{ title, values: form, opened: edited ? formOf(edited) : emptyForm }}
        class="agenda-type-form"
        noValidate
        onSubmit={(e) => void submit(e)}
      >
        <h3>{title}</h3>
        <div class="agenda-type-fields">
          <TextField label="Nom du type" required value={form.name} onChange={(v) => setForm({ ...form, name: v })} />
          <TextField
            label="Durée (minutes)"
            type="number"
            required
            value={form.duration}
            onChange={(v) => setForm({ ...form, duration: v })}
          />
          <SelectField
            label="Couleur"
            value={form.color}
            options={colourOptions}
            onChange={(v) => setForm({ ...form, color: v as AppointmentColour })}
          />
        </div>
        <ErrorLine message={saving.error} />
        <div class="row">
          <button type="submit" class={primaryButton}>
            {editing ? null : <PlusIcon />}
            {editing ? 'Modifier' : 'Ajouter'}
          </button>
          {editing && (
            <button type="button" class={secondaryButton} onClick={reset}>
              Annuler
            </button>
          )}
        </div>
      </Form>
    </SectionCard>
  );
}
