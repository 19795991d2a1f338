import '../../screens.css';
import { followupMailGet, followupMailSet } from '../../../commands/api';
import type { FollowUpMailSettings } from '../../../commands/types';
import { ErrorLine, StatusLine, TextAreaField, TextField } from '../../../components/fields';
import { HelpPopover } from '../../../components/HelpPopover';
import { SectionCard } from '../../../components/structure';
import { autosaveStateText, useAutosave } from '../../../lib/autosave';
import { followUpMailVariables } from '../../../lib/labels';
import { useFormRead } from '../../../lib/reads';
import type { RefusalLabels } from '../../../lib/refusal';
import { MailVariables } from '../../mail/MailVariables';
import { Form } from '../../../components/Form';

const help =
  "Cochez pour proposer une date de suivi dans les consultations (avec des délais en un clic) et lister les suivis à planifier dans « Notifications ». Le message de suivi est envoyé depuis la ligne d'un suivi, avec le même mode d'envoi que vos rappels ; si votre mode ouvre votre messagerie, vous le relisez avant l'envoi.";

/** The native names of the fields, as its refusals give them. */
const followUpRefusalLabels: RefusalLabels<keyof FollowUpMailSettings> = {
  'Objet du message de suivi': 'subject',
  'Texte du message de suivi': 'body',
};

/** The follow-up switch and the text of the follow-up mail, saved as typed once loaded. */
export function FollowUpSettings(props: { enabled: boolean; onToggle: (enabled: boolean) => void }) {
  const mail = useFormRead(followupMailGet, [], {
    initial: { subject: '', body: '' },
    form: (s): FollowUpMailSettings => ({ subject: s.subject ?? '', body: s.body ?? '' }),
  });
  const { form: value, stored: saved } = mail;

  const differs = saved !== null && (value.subject !== saved.subject || value.body !== saved.body);
  const autosave = useAutosave(value, differs, (v) => mail.store(() => followupMailSet(v), { sent: v }), {
    form: 'Suivi de consultation',
    stored: saved,
    labels: followUpRefusalLabels,
  });

  return (
    <SectionCard title="Suivi de consultation">
      <Form draft={null} class="stack" onSubmit={(e) => e.preventDefault()}>
        <div class="row">
          <label class="check">
            <input type="checkbox" checked={props.enabled} onChange={(e) => props.onToggle(e.currentTarget.checked)} />
            Proposer une date de suivi dans les consultations
          </label>
          <HelpPopover text={help} label="À quoi sert la date de suivi ?" />
        </div>
        {props.enabled && (
          <>
            {saved && (
              <>
                <TextField
                  label="Objet du message de suivi"
                  value={value.subject}
                  onChange={(subject) => mail.set({ subject })}
                  error={autosave.fieldError('subject')}
                />
                <TextAreaField
                  label="Texte du message de suivi"
                  rows={8}
                  value={value.body}
                  onChange={(body) => mail.set({ body })}
                  error={autosave.fieldError('body')}
                />
                <MailVariables list={followUpMailVariables} />
              </>
            )}
            <ErrorLine message={mail.error ?? autosave.otherError(saved ? ['subject', 'body'] : [])} />
            <StatusLine text={autosaveStateText(autosave.state)} />
          </>
        )}
      </Form>
    </SectionCard>
  );
}
