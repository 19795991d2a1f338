import '../screens.css';
import { reminderSettingsGet, reminderSettingsSet } from '../../commands/api';
import { ErrorLine, SelectField, StatusLine, TextAreaField, TextField } from '../../components/fields';
import { SectionCard } from '../../components/structure';
import { autosaveStateText, useAutosave } from '../../lib/autosave';
import { reminderMailVariables } from '../../lib/labels';
import { trackSave } from '../../lib/pendingSaves';
import { useFormRead } from '../../lib/reads';
import type { RefusalLabels } from '../../lib/refusal';
import { MailVariables } from './MailVariables';
import { reminderDelayOptions } from './model';
import { Form } from '../../components/Form';

interface ReminderForm {
  enabled: boolean;
  /** As chosen in the list; a stored delay outside it stays until another is chosen. */
  days: string;
  subject: string;
  body: string;
}

const whileLoading: ReminderForm = { enabled: true, days: '2', subject: '', body: '' };
const same = (a: ReminderForm, b: ReminderForm) => JSON.stringify(a) === JSON.stringify(b);

/** The native names of the fields, as its refusals give them. */
const reminderRefusalLabels: RefusalLabels<keyof ReminderForm> = {
  'Délai de rappel': 'days',
  'Objet du rappel': 'subject',
  'Texte du rappel': 'body',
};

/** Whether appointment reminders are on, how early they are due, and their text. */
export function ReminderSettingsPanel() {
  const settings = useFormRead(reminderSettingsGet, [], {
    initial: whileLoading,
    form: (s): ReminderForm => ({ enabled: s.enabled, days: String(s.days), subject: s.subject, body: s.body }),
  });
  const { form, stored: baseline, set } = settings;

  const autosave = useAutosave(
    form,
    baseline !== null && !same(form, baseline),
    (value) => settings.store(() => trackSave(reminderSettingsSet({ ...value, days: Number(value.days) })), { sent: value }),
    { form: 'Rappels aux patients', stored: baseline, labels: reminderRefusalLabels },
  );

  return (
    <Form draft={null} class="stack" onSubmit={(e) => e.preventDefault()}>
      <SectionCard title="Rappels aux patients">
        {/* Nothing is typed before the settings are read: their answer would be drawn over it. */}
        <fieldset class="plain-fieldset stack" disabled={baseline === null}>
          <label class="check">
            <input type="checkbox" checked={form.enabled} onChange={(e) => set({ enabled: e.currentTarget.checked })} />
            Activer les rappels aux patients
          </label>
          {!form.enabled && <p class="muted-text">Rappels désactivés.</p>}
          {form.enabled && (
            <>
              <SelectField
                label="Me prévenir quand un patient n'est pas rappelé"
                value={form.days}
                options={reminderDelayOptions}
                onChange={(days) => set({ days })}
                error={autosave.fieldError('days')}
              />
              <TextField
                label="Objet du rappel"
                value={form.subject}
                onChange={(subject) => set({ subject })}
                error={autosave.fieldError('subject')}
              />
              <TextAreaField
                label="Texte du rappel"
                rows={7}
                value={form.body}
                onChange={(body) => set({ body })}
                error={autosave.fieldError('body')}
              />
              <MailVariables list={reminderMailVariables} />
            </>
          )}
        </fieldset>
        <ErrorLine message={settings.error ?? autosave.otherError(form.enabled ? ['days', 'subject', 'body'] : [])} />
        <StatusLine text={autosaveStateText(autosave.state)} />
      </SectionCard>
    </Form>
  );
}
