import { useId, useRef, useState } from 'preact/hooks';
import { appointmentCreate, appointmentDelete, appointmentUpdate, patientCreate, patientList, reminderSend } from '../../commands/api';
import type { AppointmentType, PatientSummary } from '../../commands/types';
import { ModalDialog } from '../../components/dialog';
import { DateField } from '../../components/DateField';
import { Form } from '../../components/Form';
import { TimeField } from '../../components/TimeField';
import { ErrorLine, SelectField, StatusLine, TextAreaField, TextField } from '../../components/fields';
import { EnvelopeIcon, PeopleIcon, TrashIcon } from '../../components/icons';
import { dangerButton, linkButton, primaryButton, secondaryButton } from '../../components/structure';
import { appointmentStatuses } from '../../lib/labels';
import { useAction, useRead } from '../../lib/reads';
import { canEditAppointment } from '../../lib/rights';
import { useActivePractitioner } from '../../lib/useActivePractitioner';
import { emptyPatientForm, patientDisplayName, patientSortName, splitFullName } from '../patients/model';
import {
  appointmentInput,
  durationMessage,
  initialDialog,
  isMasked,
  parseDuration,
  resultDetail,
  searchResultsShown,
  type ChosenPatient,
  type DialogForm,
  type DialogTarget,
} from './model';

export interface AppointmentDialogProps {
  target: DialogTarget;
  types: readonly AppointmentType[];
  canRemind: boolean;
  directSend: boolean;
  onChanged: () => void;
  onClose: () => void;
  onOpenPatient: (id: string) => void;
}

const statusOptions = Object.entries(appointmentStatuses).map(([value, label]) => ({ value, label }));

type Found = Pick<PatientSummary, 'id' | 'first_name' | 'last_name' | 'city' | 'date_of_birth'>;

const noNewPatient = { last_name: '', first_name: '', phone: '', email: '' };
const noneFound: Found[] = [];

/** Creates, edits, deletes an appointment, changes its status, and sends its reminder. */
export function AppointmentDialog(props: AppointmentDialogProps) {
  const { target, types } = props;
  const editing = target.kind === 'edit' ? target.appt : null;
  const [initial] = useState(() => initialDialog(target, types));
  const [form, setForm] = useState<DialogForm>(initial.form);
  const [patient, setPatient] = useState<ChosenPatient | null>(initial.patient);
  const [search, setSearch] = useState('');
  const [newPatient, setNewPatient] = useState(noNewPatient);
  const { busy, error, setError, run } = useAction();
  const [notice, setNotice] = useState<string | null>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const active = useActivePractitioner();
  const searchInput = useRef<HTMLInputElement>(null);

  const writable = editing === null || canEditAppointment(active, editing);
  // The titulaire receives a restricted practitioner's appointment without its
  // patient and texts; the native side keeps those on update, so the dialog
  // neither asks for a patient nor creates one for it.
  const masked = editing !== null && isMasked(editing);
  const title = editing ? 'Rendez-vous' : 'Nouveau rendez-vous';
  const set = (patch: Partial<DialogForm>) => setForm((f) => ({ ...f, ...patch }));

  // 200 ms after the last change of a non-blank text; a newer text drops the search under way.
  const searching = !patient && search.trim() !== '';
  const results = useRead(() => patientList(search, false).then((rows) => rows.slice(0, searchResultsShown)), [search, patient], {
    when: searching,
    delay: 200,
  });
  const found = searching && results.error === null ? (results.value ?? noneFound) : noneFound;

  const typeSearch = (text: string) => {
    if (text.trim() === '') results.set(null);
    setSearch(text);
    const { last_name, first_name } = splitFullName(text);
    setNewPatient((p) => ({ ...p, last_name, first_name }));
  };

  const forgetPatient = () => {
    results.set(null);
    setPatient(null);
    setSearch('');
    setNewPatient(noNewPatient);
  };

  const chooseType = (id: string) => {
    const type = types.find((t) => t.id === id);
    set(type ? { typeId: id, duration: String(type.duration_min) } : { typeId: '' });
  };

  const save = async (e: Event) => {
    e.preventDefault();
    if (busy || !writable) return;
    setError(null);
    setNotice(null);
    const duration = parseDuration(form.duration);
    if (duration === null) return setError(durationMessage);
    if (form.date === '' || form.time === '') return setError("Indiquez la date et l'heure du rendez-vous.");
    let chosen = patient;
    if (!chosen && !masked) {
      if (search.trim() === '') {
        return setError('Indiquez le patient : cherchez un dossier existant ou saisissez un nouveau nom.');
      }
      if (newPatient.last_name.trim() === '' && newPatient.first_name.trim() === '') {
        return setError('Pour un nouveau patient, saisissez au moins le nom ou le prénom.');
      }
      const made = await run(
        () => patientCreate({ ...emptyPatientForm(), ...newPatient }),
        (created) => {
          chosen = { id: created.id, name: patientDisplayName(created) };
          // Chosen at once: a retry after a failed save does not create the file twice.
          setPatient(chosen);
        },
      );
      if (!made) return;
    }
    const input = appointmentInput(form, duration, chosen, chosen ? chosen.name : (editing?.who ?? ''));
    // The agenda reads its week again after a stored change, even once the dialog went.
    const write = async () => {
      await (editing ? appointmentUpdate(editing.id, input) : appointmentCreate(input));
      props.onChanged();
    };
    await run(write, props.onClose);
  };

  const remind = () => {
    if (!editing) return;
    setNotice(null);
    return run(
      () => reminderSend(editing.id),
      (channel) => {
        setNotice(
          channel === 'smtp' ? 'Rappel envoyé.' : 'Le rappel est ouvert dans votre messagerie : relisez-le puis envoyez-le.',
        );
        props.onChanged();
      },
    );
  };

  const remove = () => {
    if (!editing) return;
    const write = async () => {
      await appointmentDelete(editing.id);
      props.onChanged();
    };
    return run(write, props.onClose);
  };

  const typeOptions = [
    { value: '', label: 'Sans type' },
    ...types.map((t) => ({ value: t.id, label: `${t.name} (${t.duration_min} min)` })),
  ];

  return (
    <ModalDialog
      label={title}
      class="modal-dialog agenda-dialog"
      onClose={props.onClose}
      initialFocus={() => (editing ? null : searchInput.current)}
      draft={null}
    >
      <Form
        draft={{
          title,
          values: { form, patient, search, newPatient },
          opened: { form: initial.form, patient: initial.patient, search: '', newPatient: noNewPatient },
        }}
        class="agenda-dialog-card"
        noValidate
        onSubmit={(e) => void save(e)}
      >
        <h2>{title}</h2>
        {!writable && (
          <p class="agenda-readonly">
            Ce rendez-vous est dans l'agenda d'un autre praticien : vous pouvez le lire, pas le modifier.
          </p>
        )}
        <fieldset class="plain-fieldset" disabled={!writable}>
          <SelectField label="Type de consultation" value={form.typeId} options={typeOptions} onChange={chooseType} />
        </fieldset>
        <PatientBlock
            readOnly={!writable}
            patient={patient}
            masked={masked ? editing.who : null}
            search={search}
            found={found}
            newPatient={newPatient}
            searchInput={searchInput}
            onSearch={typeSearch}
            onChoose={(p) => setPatient({ id: p.id, name: patientDisplayName(p) })}
            onForget={forgetPatient}
            onNewPatient={(patch) => setNewPatient((p) => ({ ...p, ...patch }))}
            onOpenPatient={props.onOpenPatient}
          />
        <fieldset class="plain-fieldset stack" disabled={!writable}>
          <div class="agenda-when">
            <DateField label="Date" required value={form.date} onChange={(v) => set({ date: v })} />
            <TimeField label="Heure" required value={form.time} onChange={(v) => set({ time: v })} />
            <TextField
              label="Durée (min)"
              type="number"
              required
              value={form.duration}
              onChange={(v) => set({ duration: v })}
            />
          </div>
          <TextField label="Motif" value={form.reason} onChange={(v) => set({ reason: v })} />
          {editing && (
            <>
              <SelectField
                label="Statut"
                value={form.status}
                options={statusOptions}
                onChange={(v) => set({ status: v as DialogForm['status'] })}
              />
              <TextAreaField label="Note" rows={2} value={form.note} onChange={(v) => set({ note: v })} />
            </>
          )}
        </fieldset>
        <ErrorLine message={error} />
        <StatusLine text={notice} tone="primary" />
        <div class="agenda-dialog-actions">
          <button type="submit" class={primaryButton} disabled={busy || !writable}>
            {editing ? 'Enregistrer' : 'Créer le rendez-vous'}
          </button>
          {editing && patient && props.canRemind && writable && (
            <button type="button" class={secondaryButton} disabled={busy} onClick={() => void remind()}>
              <EnvelopeIcon />
              {props.directSend ? 'Envoyer le rappel' : 'Rappeler le patient'}
            </button>
          )}
          <button type="button" class={secondaryButton} onClick={props.onClose}>
            Fermer
          </button>
          {editing && writable && (
            <button
              type="button"
              class={`${dangerButton} agenda-delete`}
              disabled={confirmDelete && busy}
              onClick={confirmDelete ? () => void remove() : () => setConfirmDelete(true)}
            >
              <TrashIcon />
              {confirmDelete ? 'Confirmer la suppression' : 'Supprimer'}
            </button>
          )}
        </div>
      </Form>
    </ModalDialog>
  );
}

type NewPatient = { last_name: string; first_name: string; phone: string; email: string };

// Outside the read-only fieldset: the patient's file can still be opened.
function PatientBlock(props: {
  readOnly: boolean;
  patient: ChosenPatient | null;
  /** The name of a masked appointment, shown as it is. */
  masked: string | null;
  search: string;
  found: Found[];
  newPatient: NewPatient;
  searchInput: { current: HTMLInputElement | null };
  onSearch: (text: string) => void;
  onChoose: (p: Found) => void;
  onForget: () => void;
  onNewPatient: (patch: Partial<NewPatient>) => void;
  onOpenPatient: (id: string) => void;
}) {
  const { patient, newPatient } = props;
  const searchId = useId();
  if (props.masked !== null) {
    return (
      <div class="field">
        <span class="field-label">Patient</span>
        <p class="agenda-patient-name">{props.masked}</p>
      </div>
    );
  }
  if (patient) {
    return (
      <div class="field">
        <span class="field-label">Patient</span>
        <div class="agenda-patient">
          <span class="agenda-patient-name">{patient.name}</span>
          <button type="button" class={`${secondaryButton} btn-small`} onClick={() => props.onOpenPatient(patient.id)}>
            <PeopleIcon />
            Ouvrir le dossier
          </button>
          <button type="button" class={linkButton} disabled={props.readOnly} onClick={props.onForget}>
            Changer
          </button>
        </div>
      </div>
    );
  }
  return (
    <fieldset class="plain-fieldset stack-tight" disabled={props.readOnly}>
      <div class="field">
        <label class="field-label" for={searchId}>
          Patient
        </label>
        <input
          ref={props.searchInput}
          id={searchId}
          class="field-input"
          placeholder="Nom et prénom"
          autoComplete="off"
          value={props.search}
          onInput={(e) => props.onSearch(e.currentTarget.value)}
        />
      </div>
      {props.found.length > 0 && (
        <ul class="agenda-found" aria-label="Patients trouvés">
          {props.found.map((p) => (
            <li key={p.id}>
              <button type="button" class="agenda-found-row" onClick={() => props.onChoose(p)}>
                <span>{patientSortName(p)}</span>
                <span class="muted-text">{resultDetail(p)}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
      {props.search.trim() !== '' && (
        <div class="agenda-new-patient">
          <p class="muted-text">
            Aucun dossier choisi : un nouveau patient sera créé. Le nom ou le prénom suffit.
          </p>
          <div class="agenda-new-patient-grid">
            <TextField label="Nom" value={newPatient.last_name} onChange={(v) => props.onNewPatient({ last_name: v })} />
            <TextField label="Prénom" value={newPatient.first_name} onChange={(v) => props.onNewPatient({ first_name: v })} />
            <TextField label="Téléphone" type="tel" value={newPatient.phone} onChange={(v) => props.onNewPatient({ phone: v })} />
            <TextField label="E-mail" type="email" value={newPatient.email} onChange={(v) => props.onNewPatient({ email: v })} />
          </div>
          <div>
            <button
              type="button"
              class={linkButton}
              onClick={() => props.onNewPatient({ last_name: newPatient.first_name, first_name: newPatient.last_name })}
            >
              Inverser nom et prénom
            </button>
          </div>
        </div>
      )}
    </fieldset>
  );
}
