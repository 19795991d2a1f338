import '../screens.css';
import './mail.css';
import { useMemo, useRef, useState } from 'preact/hooks';
import {
  followupMarkDone,
  followupSend,
  followupsDue,
  mailSettingsGet,
  reminderDue,
  reminderMarkDone,
  reminderSend,
  reminderSettingsGet,
} from '../../commands/api';
import { toCommandError } from '../../commands/client';
import { ofName } from '../../lib/format';
import type { FollowUpDue, MailMode, ReminderDue, ReminderSettings } from '../../commands/types';
import { ErrorLine, StatusLine } from '../../components/fields';
import { CheckIcon, EnvelopeIcon } from '../../components/icons';
import { onRadioKey, radioTabIndex } from '../../components/radio';
import { linkButton, PageHeader, primaryButton, secondaryButton, StatusBadge } from '../../components/structure';
import { drawnOf, RowList, useDrawnRows } from '../../lib/drawnRows';
import { useAction, useRead } from '../../lib/reads';
import { followUpEnabled } from '../../lib/storage';
import { ConsultationDialog } from '../patients/consultations/ConsultationDialog';
import {
  canMail,
  confirmSendAllLabel,
  followUpBadge,
  followUpCounts,
  followUpDateLine,
  followUpRows,
  followUpSentText,
  noFollowUpText,
  noReminderText,
  notificationsSubtitle,
  reminderDueLabel,
  reminderDueTone,
  reminderLine,
  reminderSentText,
  sendAllFailureText,
  sendAllLabel,
  sendableReminders,
  sentCountText,
  telHref,
  type FollowUpTab,
} from './model';

/** What a reload reads that the menu's badge counts too; no follow-ups while their switch is off. */
export interface NoticeReads {
  reminders: Promise<ReminderDue[]>;
  followUps: Promise<FollowUpDue[]> | null;
  settings: Promise<ReminderSettings>;
}

export interface NotificationsScreenProps {
  onOpenPatient: (patientId: string) => void;
  /**
   * At every reload (when shown and after every change), with its reads: the
   * menu recounts its badge from them instead of reading the same lists again.
   */
  onRead: (reads: NoticeReads) => void;
}

const noReminders: ReminderDue[] = [];
const noFollowUps: FollowUpDue[] = [];

/** What the screen reads: the reminders to send, the follow-ups, and the settings that word them. */
interface Notices {
  reminders: ReminderDue[];
  followUps: FollowUpDue[];
  days: number;
  mode: MailMode;
}

/** A row of this screen is at least 66 px tall (67–111 px at 1,200 px wide). */
const noticeRowSize = 66;
const reminderKey = (r: ReminderDue) => r.id;
const followUpKey = (f: FollowUpDue) => f.consultation_id;

const tabs: ReadonlyArray<{ id: FollowUpTab; label: (n: { todo: number; done: number }) => string }> = [
  { id: 'todo', label: (n) => `À faire (${n.todo})` },
  { id: 'done', label: (n) => `Faits (${n.done})` },
];

/** The patients to remind of their appointments and, with the follow-up switch on, the follow-ups to plan. */
export function NotificationsScreen({ onOpenPatient, onRead }: NotificationsScreenProps) {
  const [tab, setTab] = useState<FollowUpTab>('todo');
  const [status, setStatus] = useState<string | null>(null);
  const [armed, setArmed] = useState(false);
  const [consultation, setConsultation] = useState<{ patientId: string; id: string } | null>(null);
  const read = useRef(onRead);
  read.current = onRead;

  // The follow-ups are asked with the rest, not once these have answered:
  // their list is the longest read of the screen. Asked as the screen is
  // mounted, not after its first paint: the host reads while the page leaves
  // the last screen and draws this one.
  const notices = useRead<Notices>(
    async (drawFirst) => {
      const reads: NoticeReads = {
        reminders: reminderDue(),
        followUps: followUpEnabled() ? followupsDue() : null,
        settings: reminderSettingsGet(),
      };
      const mail = mailSettingsGet();
      const rows = reads.followUps?.catch(() => [] as FollowUpDue[]);
      read.current(reads);
      const [due, settings, mailSettings] = await Promise.all([reads.reminders, reads.settings, mail]);
      const shown = { reminders: due, days: settings.days, mode: mailSettings.mode };
      if (!rows) return { ...shown, followUps: [] };
      drawFirst((current) => ({ ...shown, followUps: current?.followUps ?? [] }));
      return { ...shown, followUps: await rows };
    },
    [],
    { beforePaint: true },
  );
  const reminders = notices.value?.reminders ?? null;
  const followUps = notices.value?.followUps ?? noFollowUps;
  const days = notices.value?.days ?? 2;
  const mode = notices.value?.mode ?? 'auto';
  // Every action ends the same way: the lists read again, and the menu recounts from them.
  const action = useAction({ reads: [notices], readAfterFailure: true });
  const error = action.error ?? notices.error;

  /** One of the three sends: both lines cleared, busy while it runs. */
  const sending = (run: () => Promise<string>) => {
    setStatus(null);
    return action.run(run, setStatus);
  };

  const direct = mode === 'smtp';
  const sendable = sendableReminders(reminders ?? []);
  const followUpOn = followUpEnabled();

  const sendAll = () => {
    setArmed(false);
    let count = 0;
    return sending(async () => {
      for (const r of sendable) {
        try {
          await reminderSend(r.id);
        } catch (failure) {
          throw { code: 'invalid', message: sendAllFailureText(toCommandError(failure).message, count) };
        }
        count += 1;
      }
      return sentCountText(count);
    });
  };

  const markReminded = (r: ReminderDue) => action.run(() => reminderMarkDone(r.id));
  // The box shows the click until the list read again after it says otherwise.
  const [marked, setMarked] = useState<{ id: string; done: boolean } | null>(null);
  const markFollowUp = (f: FollowUpDue) => {
    setMarked({ id: f.consultation_id, done: !f.done });
    return action.run(() => followupMarkDone(f.consultation_id, !f.done));
  };

  const counts = followUpCounts(followUps);
  const shownFollowUps = useMemo(() => followUpRows(followUps, tab), [followUps, tab]);
  const tabIndex = tabs.findIndex((t) => t.id === tab);
  const drawnReminders = useDrawnRows(reminders ?? noReminders, reminderKey, noticeRowSize);
  const drawnFollowUps = useDrawnRows(shownFollowUps, followUpKey, noticeRowSize);

  return (
    <div class="stack notifications">
      <PageHeader title={followUpOn ? 'Notifications' : 'Rappels de rendez-vous'} subtitle={notificationsSubtitle(days)}>
        {direct && sendable.length > 1 && !armed && (
          <button type="button" class={primaryButton} disabled={action.busy} onClick={() => setArmed(true)}>
            {sendAllLabel(sendable.length)}
          </button>
        )}
        {armed && (
          <>
            <button type="button" class={primaryButton} disabled={action.busy} onClick={() => void sendAll()}>
              {confirmSendAllLabel(sendable.length)}
            </button>
            <button type="button" class={secondaryButton} onClick={() => setArmed(false)}>
              Annuler
            </button>
          </>
        )}
      </PageHeader>
      <ErrorLine message={error} />
      <StatusLine text={status} tone="primary" />
      {reminders !== null && (
        <RowList
          drawn={drawnReminders}
          class="row-list"
          label="Rappels à envoyer"
          empty={
            <div class="empty-card">
              <CheckIcon size={22} />
              <div>
                <p class="empty-card-title">Aucun rappel à envoyer</p>
                <p class="muted-text">{noReminderText(days)}</p>
              </div>
            </div>
          }
        >
          {drawnOf(reminders, drawnReminders).map((r) => (
            <li key={r.id} class="notice-row">
              <div class="notice-row-text">
                <div class="notice-row-head">
                  <button type="button" class="notice-name" onClick={() => onOpenPatient(r.patient_id)}>
                    {r.patient_name}
                  </button>
                  <StatusBadge tone={reminderDueTone(r.days_until)}>{reminderDueLabel(r.days_until)}</StatusBadge>
                </div>
                <p class="muted-text">{reminderLine(r)}</p>
              </div>
              <div class="notice-row-actions">
                <button type="button" class={linkButton} onClick={() => void markReminded(r)}>
                  Déjà prévenu
                </button>
                <button
                  type="button"
                  class={`${secondaryButton} btn-small`}
                  disabled={action.busy || !canMail(r)}
                  onClick={() =>
                    void sending(async () => reminderSentText(await reminderSend(r.id), r.patient_name))
                  }
                >
                  <EnvelopeIcon />
                  {direct ? 'Envoyer le rappel' : 'Préparer le rappel'}
                </button>
              </div>
            </li>
          ))}
        </RowList>
      )}
      {followUpOn && (
        <section class="stack followups" aria-label="Suivis à planifier">
          <h2>Suivis à planifier</h2>
          <div role="radiogroup" aria-label="Suivis affichés" class="segmented">
            {tabs.map((t, i) => (
              <button
                key={t.id}
                type="button"
                role="radio"
                aria-checked={t.id === tab}
                tabIndex={radioTabIndex(i, tabIndex)}
                class="segmented-option"
                onClick={() => setTab(t.id)}
                onKeyDown={(e) => onRadioKey(e, i, (n) => setTab(tabs[n].id))}
              >
                {t.label(counts)}
              </button>
            ))}
          </div>
          <RowList
            drawn={drawnFollowUps}
            class="row-list"
            label={tab === 'todo' ? 'Suivis à faire' : 'Suivis faits'}
            empty={<p class="muted-text">{noFollowUpText(tab)}</p>}
          >
            {drawnOf(shownFollowUps, drawnFollowUps).map((f) => {
              const badge = followUpBadge(f);
              return (
                <li key={f.consultation_id} class={f.done ? 'notice-row is-done' : 'notice-row'}>
                  <input
                    type="checkbox"
                    class="notice-check"
                    checked={action.busy && marked?.id === f.consultation_id ? marked.done : f.done}
                    aria-label={`Suivi ${ofName(f.patient_name)} fait`}
                    onChange={() => void markFollowUp(f)}
                  />
                  <div class="notice-row-text">
                    <div class="notice-row-head">
                      <button type="button" class="notice-name" onClick={() => onOpenPatient(f.patient_id)}>
                        {f.patient_name}
                      </button>
                      <StatusBadge tone={badge.tone}>{badge.text}</StatusBadge>
                    </div>
                    <p class="muted-text">{followUpDateLine(f)}</p>
                    <p class="muted-text">
                      {f.phone ? <a href={telHref(f.phone)}>{f.phone}</a> : 'pas de téléphone'}
                      {' · '}
                      {f.email ? f.email : "pas d'adresse e-mail"}
                    </p>
                  </div>
                  <div class="notice-row-actions">
                    <button
                      type="button"
                      class={`${secondaryButton} btn-small`}
                      onClick={() => setConsultation({ patientId: f.patient_id, id: f.consultation_id })}
                    >
                      Ouvrir la consultation
                    </button>
                    <button
                      type="button"
                      class={`${secondaryButton} btn-small`}
                      disabled={action.busy || !canMail(f) || f.done}
                      title={canMail(f) ? undefined : "Pas d'adresse e-mail dans le dossier"}
                      onClick={() =>
                        void sending(async () =>
                          followUpSentText(await followupSend(f.consultation_id), f.patient_name),
                        )
                      }
                    >
                      <EnvelopeIcon />
                      {direct ? 'Demander des nouvelles' : 'Préparer le message'}
                    </button>
                  </div>
                </li>
              );
            })}
          </RowList>
        </section>
      )}
      {consultation && (
        <ConsultationDialog
          patientId={consultation.patientId}
          id={consultation.id}
          onClose={() => {
            setConsultation(null);
            void notices.reload();
          }}
        />
      )}
    </div>
  );
}
