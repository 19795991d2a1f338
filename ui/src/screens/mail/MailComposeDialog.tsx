import '../screens.css';
import { mailPreview } from '../../commands/api';
import type { EditedMail, MailPreview } from '../../commands/types';
import { ModalCard } from '../../components/dialog';
import { ErrorLine, TextAreaField, TextField } from '../../components/fields';
import { primaryButton, secondaryButton } from '../../components/structure';
import { useFormRead } from '../../lib/reads';

export interface MailComposeDialogProps {
  invoiceId: string;
  busy: boolean;
  error?: string | null;
  onSend: (mail: EditedMail) => void;
  onClose: () => void;
}

/** The invoice mail, composed by the native side, read over and edited before it leaves by SMTP. */
export function MailComposeDialog({ invoiceId, busy, error = null, onSend, onClose }: MailComposeDialogProps) {
  const mail = useFormRead(() => mailPreview(invoiceId), [invoiceId], {
    initial: { subject: '', body: '' },
    form: (p: MailPreview) => ({ subject: p.subject, body: p.body }),
  });
  const preview = mail.record;
  const { subject, body } = mail.form;
  const setSubject = (text: string) => mail.set({ subject: text });
  const setBody = (text: string) => mail.set({ body: text });
  const ownError = mail.error;

  const recipient = preview?.to.trim() ?? '';
  const ready = !busy && preview !== null && recipient !== '' && subject.trim() !== '' && body.trim() !== '';
  const title = 'Envoyer la facture par e-mail';

  const actions = (
    <>
      <ErrorLine message={ownError ?? error} />
      <div class="row">
        <button type="button" class={primaryButton} disabled={!ready} onClick={() => onSend({ subject, body })}>
          {busy ? 'Envoi…' : 'Envoyer'}
        </button>
        <button type="button" class={secondaryButton} disabled={busy} onClick={onClose}>
          Annuler
        </button>
      </div>
    </>
  );

  return (
    <ModalCard
      label={title}
      wide
      onClose={busy ? undefined : onClose}
      actions={actions}
      draft={{ title, values: { subject, body }, opened: preview && { subject: preview.subject, body: preview.body } }}
    >
      <h2>{title}</h2>
      {preview === null && ownError === null && <p class="muted-text">Préparation du message…</p>}
      {preview !== null && (
        <>
          <dl class="contact-list">
            <div>
              <dt>À</dt>
              <dd>{recipient !== '' ? recipient : 'aucune adresse dans le dossier'}</dd>
            </div>
            <div>
              <dt>Pièce jointe</dt>
              <dd>La facture, en PDF (jointe automatiquement)</dd>
            </div>
          </dl>
          {recipient === '' && (
            <p class="error-line">
              Ce patient n'a pas d'adresse e-mail dans son dossier : ajoutez-la pour envoyer la facture.
            </p>
          )}
          <TextField label="Objet" value={subject} onChange={setSubject} />
          <TextAreaField label="Message" rows={14} value={body} onChange={setBody} />
        </>
      )}
    </ModalCard>
  );
}
