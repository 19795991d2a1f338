import './billing.css';
import { useState } from 'preact/hooks';
import { invoiceCancel, invoicePdfShow, mailSend } from '../../commands/api';
import type { EditedMail, Invoice } from '../../commands/types';
import { useInlineConfirmation } from '../../components/confirm';
import { ErrorLine, StatusLine } from '../../components/fields';
import { focusKey } from '../../components/focus';
import { dangerButton, secondaryButton } from '../../components/structure';
import { formatEuros, formatLongDate } from '../../lib/format';
import { useAction } from '../../lib/reads';
import { MailComposeDialog } from '../mail/MailComposeDialog';
import { invoicePdfBase64 } from './invoiceFile';
import { unknownVariablesText } from './model';

export interface InvoiceCardProps {
  invoice: Invoice;
  /** Mails leave directly (`useDirectSending` of the screen that shows the cards). */
  direct: boolean;
  /** Without argument after a mail was handed over; with the updated invoice after a cancellation. */
  onChanged: (invoice?: Invoice) => void;
}

/** What an invoice's card stands for, for the focus (see `focusKey`). */
export const invoiceFocusKey = (id: string) => `invoice-${id}`;

/** One issued invoice: its PDF, its mail and its cancellation. An invoice is never edited. */
export function InvoiceCard({ invoice, direct, onChanged }: InvoiceCardProps) {
  const confirmation = useInlineConfirmation();
  const [composing, setComposing] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const { busy, error, run } = useAction();

  const download = () => {
    setStatus(null);
    return run(async () => invoicePdfShow(invoice.id, await invoicePdfBase64(invoice)));
  };

  const send = (edited?: EditedMail) => {
    setStatus(null);
    return run(
      async () => mailSend(invoice.id, await invoicePdfBase64(invoice), edited),
      (reply) => {
        setComposing(false);
        setStatus(unknownVariablesText(reply.warnings ?? []));
        onChanged();
      },
    );
  };

  const cancel = () =>
    run(
      () => invoiceCancel(invoice.id),
      (updated) => {
        confirmation.cancel();
        onChanged(updated);
      },
    );

  const cancelled = invoice.status === 'cancelled';
  return (
    <article class="invoice-card" aria-label={`Facture N° ${invoice.invoice_number}`} {...focusKey(invoiceFocusKey(invoice.id))}>
      <div class="invoice-card-head">
        <p>
          N° <span class="invoice-number">{invoice.invoice_number}</span>
          <span class="muted-text">
            {' '}
            · {formatLongDate(invoice.issue_date)} · {invoice.patient_name} · {formatEuros(invoice.amount_cents)}
          </span>
        </p>
        <div class="invoice-card-tags">
          {cancelled && <span class="invoice-cancelled-tag">Annulée</span>}
          {invoice.emailed_at && (
            <span class="muted-text">{direct ? 'E-mail envoyé' : 'E-mail préparé'}</span>
          )}
        </div>
      </div>
      <div class="row">
        <button type="button" class={`${secondaryButton} btn-small`} onClick={() => void download()}>
          Télécharger le PDF
        </button>
        <button
          type="button"
          class={`${secondaryButton} btn-small`}
          disabled={busy}
          onClick={() => (direct ? setComposing(true) : void send())}
        >
          {direct ? 'Envoyer' : "Préparer l'e-mail"}
        </button>
        {!cancelled && !confirmation.open && (
          <button
            type="button"
            class={`${dangerButton} btn-small`}
            ref={confirmation.opener}
            onClick={confirmation.ask}
          >
            Annuler la facture
          </button>
        )}
        {!cancelled && confirmation.open && (
          <div class="row" ref={confirmation.box} onKeyDown={confirmation.onKeyDown}>
            <button type="button" class={`${dangerButton} btn-small`} disabled={busy} onClick={() => void cancel()}>
              Confirmer l'annulation
            </button>
            <button
              type="button"
              class={`${secondaryButton} btn-small`}
              data-initial-focus
              onClick={confirmation.cancel}
            >
              Non
            </button>
          </div>
        )}
      </div>
      <StatusLine text={status} />
      <ErrorLine message={error} />
      {composing && (
        <MailComposeDialog
          invoiceId={invoice.id}
          busy={busy}
          error={error}
          onSend={(mail) => void send(mail)}
          onClose={() => setComposing(false)}
        />
      )}
    </article>
  );
}
