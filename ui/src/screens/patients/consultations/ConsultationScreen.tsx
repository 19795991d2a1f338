import '../../screens.css';
import { useEffect, useRef, useState } from 'preact/hooks';
import { consultationCreate, consultationDelete, consultationGet, consultationUpdate, patientGet, templateList } from '../../../commands/api';
import type { Consultation, ConsultationInput, Template } from '../../../commands/types';
import { DateField } from '../../../components/DateField';
import { ErrorLine, StatusLine, TextField } from '../../../components/fields';
import { useInlineConfirmation } from '../../../components/confirm';
import { ArrowLeftIcon } from '../../../components/icons';
import { dangerButton, PageHeader, primaryButton, secondaryButton, SectionCard } from '../../../components/structure';
import { autosaveStateText, useAutosave } from '../../../lib/autosave';
import { toIsoDate } from '../../../lib/format';
import { savesSettled, trackSave } from '../../../lib/pendingSaves';
import { useAction, useFormRead, useRead } from '../../../lib/reads';
import { canEditConsultation } from '../../../lib/rights';
import { defaultNoteMode, followUpEnabled } from '../../../lib/storage';
import { useActivePractitioner } from '../../../lib/useActivePractitioner';
import { ConsultationInvoicesCard } from '../../billing/InvoiceSections';
import { patientDisplayName } from '../model';
import { StructuredQuestionnaire } from '../questionnaire/StructuredQuestionnaire';
import { motifLabels, parseTriageAnswers, serializeTriageAnswers } from '../questionnaire/questionnaire';
import { FollowUpDatePicker } from './FollowUpDatePicker';
import {
  consultationLimits,
  consultationRefusalLabels,
  consultationToForm,
  newConsultationForm,
  type ConsultationKey,
  sameConsultation,
  storableRest,
} from './model';
import { TemplateTextArea } from './TemplateTextArea';

export interface ConsultationScreenProps {
  patientId: string;
  id?: string;
  onBack: () => void;
  backLabel?: string;
}

type Opening = 'opening' | 'ready' | 'failed';

const noTemplates: Template[] = [];

/** One consultation note; a new one is created as the screen opens, then saved as typed. */
export function ConsultationScreen({ patientId, id, onBack, backLabel = 'Retour au dossier' }: ConsultationScreenProps) {
  const [blank] = useState(() => newConsultationForm(toIsoDate(), defaultNoteMode()));
  // The last value stored: the reply may normalise it (trimmed texts), which is no reason to save again.
  const [sent, setSent] = useState<ConsultationInput | null>(null);
  const [leaving, setLeaving] = useState(false);
  const confirmation = useInlineConfirmation();
  const removal = useAction();
  // The new note, created once as the screen opens.
  const created = useRef<Promise<Consultation> | null>(null);
  const deleted = useRef(false);
  const active = useActivePractitioner();

  const templates = useRead(() => templateList(null), []).value ?? noTemplates;
  // A save made on the way here (the file, the last note) lands before these are read.
  const patient = useRead(async () => {
    await savesSettled();
    return patientGet(patientId);
  }, [patientId]);
  const note = useFormRead(
    async () => {
      await savesSettled();
      if (id !== undefined) return consultationGet(id);
      created.current ??= trackSave(consultationCreate(patientId, newConsultationForm(toIsoDate(), defaultNoteMode())));
      return created.current;
    },
    [patientId, id],
    { initial: blank, form: consultationToForm },
  );
  const form = note.form;
  const saved = note.stored ?? blank;
  const consultationId = note.record?.id ?? id ?? null;
  const author = note.record?.practitioner_id ?? null;
  const patientName = patient.value ? patientDisplayName(patient.value) : '';
  const sex = patient.value?.sex ?? '';
  const opening: Opening = note.pending || patient.pending ? 'opening' : note.error !== null ? 'failed' : 'ready';
  const error = removal.error ?? note.error ?? patient.error;

  const readOnly = !canEditConsultation(active, { practitioner_id: author });
  // An existing note that failed to load is never saved: its form holds a new note's values, not the stored ones.
  const lockedOut = opening === 'failed' && id !== undefined;
  const differs =
    opening !== 'opening' && !sameConsultation(form, saved) && !(sent !== null && sameConsultation(form, sent));
  const canSave = differs && !readOnly && !lockedOut;

  const latestId = useRef<string | null>(consultationId);
  latestId.current = consultationId;
  // What the native side holds, for a save that must fall back on it (also on the way out).
  const stored = useRef<ConsultationInput>(saved);
  stored.current = saved;
  const save = async (value: ConsultationInput) => {
    // A note deleted here is not written again by the save made on leaving.
    if (deleted.current) return;
    const write = async () => {
      const target = latestId.current;
      const reply = await trackSave(target ? consultationUpdate(target, value) : consultationCreate(patientId, value));
      latestId.current = reply.id;
      stored.current = consultationToForm(reply);
      return reply;
    };
    await note.store(write, { then: () => setSent(value) });
  };
  const autosave = useAutosave(form, canSave, save, {
    form: 'Consultation',
    stored: saved,
    labels: consultationRefusalLabels,
    // The questionnaire's answers have a rule of their own: only those that break a bound go back.
    rest: (sent, message) => storableRest(sent, stored.current, message),
  });

  // A refused save cancels the leaving: the refusal stays shown.
  useEffect(() => {
    if (autosave.state === 'error') setLeaving(false);
  }, [autosave.state]);

  // Leaves as soon as nothing differs any more; a failed save (above) cancels the leaving.
  useEffect(() => {
    if (leaving && !canSave) onBack();
  }, [leaving, canSave]);

  const back = () => {
    removal.setError(null);
    if (!canSave) {
      onBack();
      return;
    }
    setLeaving(true);
    autosave.flush();
  };

  const remove = () => {
    if (!consultationId) return;
    const work = async () => {
      await consultationDelete(consultationId);
      deleted.current = true;
    };
    return removal.run(work, onBack);
  };

  if (opening === 'opening') {
    return (
      <div class="stack">
        <PageHeader title={id ? 'Consultation' : 'Nouvelle consultation'} subtitle={patientName || undefined} />
        <p class="muted-text">Chargement...</p>
      </div>
    );
  }

  const structured = form.note_mode === 'structured';
  // The fields that show their refusal beside them; the others' go under the form.
  const besideFields: ConsultationKey[] = structured ? ['consultation_date'] : ['consultation_date', 'reason'];
  const set = (patch: Partial<ConsultationInput>) => note.set(patch);
  const showFollowUp = followUpEnabled() || form.follow_up_date !== '';
  const disabled = readOnly || lockedOut;

  return (
    <div class="stack consultation">
      <PageHeader title={consultationId ? 'Consultation' : 'Nouvelle consultation'} subtitle={patientName || undefined} />
      {readOnly && (
        <p class="notice-warning">
          Cette consultation a été faite par un autre praticien : vous pouvez la lire, pas la modifier.
        </p>
      )}
      <fieldset class="plain-fieldset stack" disabled={disabled}>
        <SectionCard title={structured ? 'Date' : 'Motif'}>
          <div class="form-grid">
            <DateField
              label="Date de la consultation"
              required
              value={form.consultation_date}
              onChange={(v) => set({ consultation_date: v })}
              error={autosave.fieldError('consultation_date')}
            />
            {!structured && (
              <TextField
                label="Motif"
                maxLength={consultationLimits.reason}
                value={form.reason}
                onChange={(v) => set({ reason: v })}
                error={autosave.fieldError('reason')}
              />
            )}
          </div>
        </SectionCard>
        {structured ? (
          <SectionCard title="Questionnaire">
            <StructuredQuestionnaire
              reasonCategory={form.reason_category}
              answers={parseTriageAnswers(form.triage_answers)}
              sex={sex}
              onReasonChange={(v) => set({ reason_category: v, reason: motifLabels[v] ?? '' })}
              onAnswersChange={(a) => set({ triage_answers: serializeTriageAnswers(a) })}
            />
          </SectionCard>
        ) : (
          <SectionCard title="Anamnèse">
            <TemplateTextArea
              label="Anamnèse"
              rows={6}
              category="anamnesis"
              maxLength={consultationLimits.note}
              templates={templates}
              value={form.anamnesis_text}
              onChange={(v) => set({ anamnesis_text: v })}
            />
          </SectionCard>
        )}
        <SectionCard title="Examen et traitement">
          <TemplateTextArea
            label="Bilan clinique"
            rows={6}
            category="clinical"
            maxLength={consultationLimits.note}
            templates={templates}
            value={form.clinical_assessment}
            onChange={(v) => set({ clinical_assessment: v })}
          />
          <TemplateTextArea
            label="Traitement effectué"
            rows={4}
            category="treatment"
            maxLength={consultationLimits.note}
            templates={templates}
            value={form.treatment_performed}
            onChange={(v) => set({ treatment_performed: v })}
          />
          <TemplateTextArea
            label="Conseils donnés"
            rows={4}
            category="advice"
            maxLength={consultationLimits.note}
            templates={templates}
            value={form.advice_given}
            onChange={(v) => set({ advice_given: v })}
          />
        </SectionCard>
        {showFollowUp && (
          <SectionCard title="Suivi">
            <FollowUpDatePicker value={form.follow_up_date} onChange={(v) => set({ follow_up_date: v })} />
          </SectionCard>
        )}
      </fieldset>
      {consultationId && (
        <ConsultationInvoicesCard
          patientId={patientId}
          consultation={{ id: consultationId, consultation_date: form.consultation_date, reason: form.reason || null }}
        />
      )}
      <ErrorLine message={error ?? autosave.otherError(besideFields)} />
      <StatusLine text={autosaveStateText(autosave.state)} />
      <div class="row">
        <button type="button" class={primaryButton} disabled={leaving} onClick={back}>
          <ArrowLeftIcon />
          {backLabel}
        </button>
        {consultationId && !readOnly && !lockedOut && !confirmation.open && (
          <button type="button" class={dangerButton} ref={confirmation.opener} onClick={confirmation.ask}>
            Supprimer cette consultation
          </button>
        )}
        {confirmation.open && (
          <div class="row" ref={confirmation.box} onKeyDown={confirmation.onKeyDown}>
            <button type="button" class={dangerButton} disabled={removal.busy} onClick={() => void remove()}>
              Confirmer la suppression
            </button>
            <button type="button" class={secondaryButton} data-initial-focus onClick={confirmation.cancel}>
              Annuler
            </button>
          </div>
        )}
      </div>
    </div>
  );
}
