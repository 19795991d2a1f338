import '../../screens.css';
import { useEffect, useRef, useState } from 'preact/hooks';
import { followupMailGet, followupMailSet } from '../../../commands/api';
import { toCommandError } from '../../../commands/client';
import type { FollowUpMailSettings } from '../../../commands/types';
import { ErrorLine, StatusLine, TextAreaField, TextField } from '../../../components/fields';
import { HelpPopover } from '../../../components/HelpPopover';
import { SectionCard } from '../../../components/structure';
import { autosaveStateText, useAutosave } from '../../../lib/autosave';
import { followUpMailVariables } from '../../../lib/labels';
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
  const [value, setValue] = useState<FollowUpMailSettings | null>(null);
  const [saved, setSaved] = useState<FollowUpMailSettings | null>(null);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    followupMailGet().then(
      (s) => {
        if (!alive.current) return;
        const loaded = { subject: s.subject ?? '', body: s.body ?? '' };
        setValue(loaded);
        setSaved(loaded);
      },
      (failure) => alive.current && setError(toCommandError(failure).message),
    );
    return () => {
      alive.current = false;
    };
  }, []);

  const differs = value !== null && saved !== null && (value.subject !== saved.subject || value.body !== saved.body);
  const autosave = useAutosave(
    value,
    differs,
    async (v) => {
      if (!v) return;
      await followupMailSet(v);
      if (alive.current) setSaved(v);
    },
    { form: 'Suivi de consultation', stored: saved, labels: followUpRefusalLabels },
  );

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
            {value && (
              <>
                <TextField
                  label="Objet du message de suivi"
                  value={value.subject}
                  onChange={(subject) => setValue({ ...value, subject })}
                  error={autosave.fieldError('subject')}
                />
                <TextAreaField
                  label="Texte du message de suivi"
                  rows={8}
                  value={value.body}
                  onChange={(body) => setValue({ ...value, body })}
                  error={autosave.fieldError('body')}
                />
                <MailVariables list={followUpMailVariables} />
              </>
            )}
            <ErrorLine message={error ?? autosave.otherError(value ? ['subject', 'body'] : [])} />
            <StatusLine text={autosaveStateText(autosave.state)} />
          </>
        )}
      </Form>
    </SectionCard>
  );
}
