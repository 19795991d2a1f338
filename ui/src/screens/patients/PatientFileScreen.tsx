import '../screens.css';
import { useState } from 'preact/hooks';
import { consultationList, invoiceList, patientDelete, patientGet, patientUpdate } from '../../commands/api';
import { ErrorLine, NoteField, StatusLine, TextAreaField, TextField } from '../../components/fields';
import { useInlineConfirmation } from '../../components/confirm';
import { ArrowLeftIcon, PlusIcon } from '../../components/icons';
import {
  dangerButton,
  linkButton,
  primaryButton,
  secondaryButton,
  SectionCard,
  StatusBadge,
} from '../../components/structure';
import { autosaveStateText, useAutosave } from '../../lib/autosave';
import { formatLongDate, toIsoDate } from '../../lib/format';
import { savesSettled, trackSave } from '../../lib/pendingSaves';
import { useAction, useFormRead, useRead } from '../../lib/reads';
import { canDeletePatient, canEditPatient } from '../../lib/rights';
import { useActivePractitioner } from '../../lib/useActivePractitioner';
import { PatientInvoicesCard } from '../billing/InvoiceSections';
import { invoiceCreatedText } from '../billing/model';
import { DocumentsCard } from '../documents/DocumentsCard';
import { RecommendDialog } from '../documents/RecommendDialog';
import {
  antecedentFields,
  contactRows,
  deletionConfirmed,
  deletionText,
  headerBadges,
  notesOf,
  patientDisplayName,
  patientInitials,
  patientToForm,
  sameNotes,
  type FileNotes,
} from './model';

const noNotes = notesOf({});

export interface PatientFileProps {
  id: string;
  onBack: () => void;
  onEdit: () => void;
  onOpenConsultation: (consultationId: string | null) => void;
  onDeleted: () => void;
}

/** One patient's working page: antecedents and note saved as typed, contacts, consultations, deletion. */
export function PatientFileScreen(props: PatientFileProps) {
  const [info, setInfo] = useState<string | null>(null);
  // The last notes stored: the reply trims them, which is no reason to save again.
  const [sent, setSent] = useState<FileNotes | null>(null);
  const [typedName, setTypedName] = useState('');
  const confirmation = useInlineConfirmation(() => setTypedName(''));
  const removal = useAction();
  const leaving = useAction();
  const [recommending, setRecommending] = useState(false);
  const active = useActivePractitioner();
  const today = toIsoDate();

  // A save made on the way here (the form, a consultation) lands before the file is read.
  const file = useFormRead(
    async () => {
      await savesSettled();
      return patientGet(props.id);
    },
    [props.id],
    { initial: noNotes, form: notesOf },
  );
  const lists = useRead(async () => {
    await savesSettled();
    const [consultations, invoices] = await Promise.all([consultationList(props.id), invoiceList(props.id)]);
    return { consultations, invoices };
  }, [props.id]);
  // Also after an invoice was issued or changed: the whole file is read again.
  const load = () => {
    void file.reload();
    void lists.reload();
  };
  const patient = file.record;
  const notes = file.form;
  const stored = file.stored;
  const error = removal.error ?? file.error ?? lists.error;
  const failed = file.error !== null || lists.error !== null;

  const differs = stored !== null && !sameNotes(notes, stored) && !(sent !== null && sameNotes(notes, sent));

  const save = async (value: FileNotes) => {
    if (!patient) return;
    const input = { ...patientToForm(patient), ...value };
    await file.store(() => trackSave(patientUpdate(props.id, input)), { then: () => setSent(value) });
  };
  const autosave = useAutosave(notes, differs, save, { form: 'Dossier du patient', stored });

  /** Leaves once the typed notes are stored; a refusal keeps the user here with its message. */
  const leave = (go: () => void) =>
    leaving.run(
      async () => {
        await savesSettled();
        return autosave.settle();
      },
      (left) => left === null && go(),
    );

  if (!patient || !lists.value) {
    return (
      <div class="stack">
        <ErrorLine message={error} />
        {failed ? (
          <div>
            <button type="button" class={linkButton} onClick={props.onBack}>
              Retour aux patients
            </button>
          </div>
        ) : (
          <p class="muted-text">Chargement...</p>
        )}
      </div>
    );
  }
  const { consultations, invoices } = lists.value;

  const mayEdit = canEditPatient(active, patient);
  const mayDelete = canDeletePatient(active, patient);
  const contacts = contactRows(patient);
  const name = patientDisplayName(patient);

  const remove = () => removal.run(() => patientDelete(props.id), props.onDeleted);

  return (
    <div class="stack">
      <section class="section-card file-header">
        <div class="file-header-body">
          <span class="initials-badge is-large" aria-hidden="true">
            {patientInitials(patient.first_name, patient.last_name)}
          </span>
          <div class="file-header-text">
            <h1>{name}</h1>
            <div class="row badges">
              {headerBadges(patient, today).map((b) => (
                <StatusBadge key={b}>{b}</StatusBadge>
              ))}
            </div>
          </div>
          <div class="file-header-actions">
            <button
              type="button"
              class={primaryButton}
              disabled={leaving.busy}
              onClick={() => void leave(() => props.onOpenConsultation(null))}
            >
              <PlusIcon />
              Nouvelle consultation
            </button>
            {mayEdit && (
              <button type="button" class={secondaryButton} disabled={leaving.busy} onClick={() => void leave(props.onEdit)}>
                Modifier le profil
              </button>
            )}
            <button type="button" class={secondaryButton} disabled={leaving.busy} onClick={() => void leave(props.onBack)}>
              <ArrowLeftIcon />
              Retour aux patients
            </button>
          </div>
        </div>
      </section>
      <ErrorLine message={error ?? autosave.error} />
      <StatusLine text={autosaveStateText(autosave.state) ?? info} />
      <div class="file-columns">
        <div class="stack file-main">
          {!mayEdit && (
            <p class="notice-warning">
              Ce dossier appartient à un autre praticien : vous pouvez le lire et y ajouter vos consultations, mais pas
              le modifier.
            </p>
          )}
          <fieldset class="plain-fieldset stack" disabled={!mayEdit}>
            <SectionCard title="Antécédents">
              <div class="form-grid">
                {antecedentFields.map((f) => (
                  <NoteField
                    key={f.key}
                    label={f.label}
                    alert={f.alert}
                    value={notes[f.key]}
                    onChange={(v) => file.set({ [f.key]: v })}
                  />
                ))}
              </div>
            </SectionCard>
            <SectionCard title="Note générale">
              <TextAreaField
                label="Note générale"
                rows={3}
                value={notes.general_note}
                onChange={(v) => file.set({ general_note: v })}
              />
            </SectionCard>
          </fieldset>
          <SectionCard title="Coordonnées">
            {contacts.length === 0 ? (
              <p class="muted-text">Aucune coordonnée renseignée.</p>
            ) : (
              <dl class="contact-list">
                {contacts.map(([label, value]) => (
                  <div key={label}>
                    <dt>{label}</dt>
                    <dd>{value}</dd>
                  </div>
                ))}
              </dl>
            )}
          </SectionCard>
        </div>
        <div class="stack file-side">
          <SectionCard title="Consultations">
            {consultations.length === 0 ? (
              <p class="muted-text">Aucune consultation.</p>
            ) : (
              <ul class="consultation-rows">
                {consultations.map((c) => (
                  <li key={c.id}>
                    <button
                      type="button"
                      class="consultation-row"
                      disabled={leaving.busy}
                      onClick={() => void leave(() => props.onOpenConsultation(c.id))}
                    >
                      {formatLongDate(c.consultation_date)}
                      {c.reason ? ` · ${c.reason}` : ''}
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </SectionCard>
          <fieldset class="plain-fieldset" disabled={!mayEdit}>
            <DocumentsCard patientId={props.id} />
          </fieldset>
          <SectionCard title="Recommander un confrère">
            <div>
              <button type="button" class={secondaryButton} onClick={() => setRecommending(true)}>
                Choisir des contacts
              </button>
            </div>
          </SectionCard>
          <PatientInvoicesCard
            patientId={props.id}
            consultations={consultations}
            invoices={invoices}
            onCreated={(invoice) => {
              setInfo(invoiceCreatedText(invoice.invoice_number));
              void load();
            }}
            onChanged={(invoice) => {
              // "Facture N° … émise." no longer holds once that invoice is cancelled.
              if (invoice?.cancelled_at) setInfo((shown) => (shown === invoiceCreatedText(invoice.invoice_number) ? null : shown));
              void load();
            }}
          />
          {mayDelete && (
            <SectionCard title="Supprimer ce dossier">
              {confirmation.open ? (
                <div class="stack" ref={confirmation.box} onKeyDown={confirmation.onKeyDown}>
                  <p>{deletionText(consultations.length)}</p>
                  <TextField label="Saisir le nom du patient pour confirmer" value={typedName} onChange={setTypedName} />
                  <div class="row">
                    <button
                      type="button"
                      class={dangerButton}
                      disabled={removal.busy || !deletionConfirmed(typedName, patient)}
                      onClick={() => void remove()}
                    >
                      Supprimer définitivement
                    </button>
                    <button type="button" class={secondaryButton} onClick={confirmation.cancel}>
                      Annuler
                    </button>
                  </div>
                </div>
              ) : (
                <div>
                  <button type="button" class={dangerButton} ref={confirmation.opener} onClick={confirmation.ask}>
                    Supprimer ce dossier
                  </button>
                </div>
              )}
            </SectionCard>
          )}
        </div>
      </div>
      {recommending && <RecommendDialog patient={patient} onClose={() => setRecommending(false)} />}
    </div>
  );
}
