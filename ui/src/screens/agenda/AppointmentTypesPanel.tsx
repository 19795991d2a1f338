import '../screens.css';
import './agenda.css';
import { useEffect, useRef, useState } from 'preact/hooks';
import { appointmentTypeCreate, appointmentTypeDelete, appointmentTypeList, appointmentTypeUpdate } from '../../commands/api';
import { toCommandError } from '../../commands/client';
import type { AppointmentColour, AppointmentType } from '../../commands/types';
import { useFocusWhen } from '../../components/focusWhen';
import { ErrorLine, SelectField, TextField } from '../../components/fields';
import { Form } from '../../components/Form';
import { PlusIcon, TrashIcon } from '../../components/icons';
import { dangerButton, linkButton, primaryButton, SectionCard, secondaryButton } from '../../components/structure';
import { drawnOf, RowList, useDrawnRows } from '../../lib/drawnRows';
import { appointmentColours } from '../../lib/labels';
import { colourOf } from './model';

const colourOptions = Object.entries(appointmentColours).map(([value, label]) => ({ value, label }));
const emptyForm = { name: '', duration: '45', color: 'petrol' as AppointmentColour };
const typeKey = (t: AppointmentType) => t.id;
/** A type's row as a first picture reckons it (one line). */
const typeRowSize = 40;
const formOf = (t: AppointmentType) => ({ name: t.name, duration: String(t.duration_min), color: colourOf(t) });

/** The practice's appointment types, in the agenda settings. The native side checks every field. */
export function AppointmentTypesPanel() {
  const [types, setTypes] = useState<AppointmentType[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [formError, setFormError] = useState<string | null>(null);
  const [form, setForm] = useState(emptyForm);
  const [editing, setEditing] = useState<string | null>(null);
  const [armed, setArmed] = useState<string | null>(null);
  const alive = useRef(true);
  const confirm = useRef<HTMLButtonElement>(null);
  // The list goes with its last type: the form that adds one then takes the focus.
  const formBox = useRef<HTMLFormElement>(null);
  const drawn = useDrawnRows(types, typeKey, typeRowSize, formBox);

  const load = async () => {
    try {
      const list = await appointmentTypeList();
      if (alive.current) setTypes(list);
    } catch (failure) {
      if (alive.current) setError(toCommandError(failure).message);
    }
  };

  useEffect(() => {
    void load();
    return () => {
      alive.current = false;
    };
  }, []);

  useFocusWhen(confirm, armed);

  const reset = () => {
    setForm(emptyForm);
    setEditing(null);
    setFormError(null);
  };

  const submit = async (e: Event) => {
    e.preventDefault();
    setFormError(null);
    const input = { name: form.name, duration_min: form.duration.trim() === '' ? 0 : Number(form.duration), color: form.color };
    try {
      if (editing) await appointmentTypeUpdate(editing, input);
      else await appointmentTypeCreate(input);
    } catch (failure) {
      if (alive.current) setFormError(toCommandError(failure).message);
      return;
    }
    if (!alive.current) return;
    reset();
    await load();
  };

  const remove = async (id: string) => {
    setArmed(null);
    setError(null);
    try {
      await appointmentTypeDelete(id);
    } catch (failure) {
      if (alive.current) setError(toCommandError(failure).message);
      return;
    }
    await load();
  };

  const edited = types.find((t) => t.id === editing);
  const title = editing ? 'Modifier le type' : 'Ajouter un type';
  return (
    <SectionCard title="Types de rendez-vous">
      <ErrorLine message={error} />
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
                setFormError(null);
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
        onSubmit={submit}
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
        <ErrorLine message={formError} />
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
