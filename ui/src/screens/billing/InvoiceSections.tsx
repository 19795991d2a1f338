// The invoice sections of the patient file and of a consultation.
import { useState } from 'preact/hooks';
import { invoiceList } from '../../commands/api';
import type { Invoice } from '../../commands/types';
import { focusKey, focusWhenDrawn } from '../../components/focus';
import { primaryButton, secondaryButton, SectionCard } from '../../components/structure';
import { useRead } from '../../lib/reads';
import { useDirectSending } from '../mail/directSending';
import { InvoiceCard, invoiceFocusKey } from './InvoiceCard';
import { NewInvoiceForm, type ConsultationChoice } from './NewInvoiceForm';

const noInvoices: Invoice[] = [];

/**
 * A host's new-invoice form, opened in place of its button (drawn again when
 * the form goes, so the focus finds it by its key). An issued invoice takes
 * the focus on its card.
 */
function useNewInvoice(opener: string) {
  const [creating, setCreating] = useState(false);
  return {
    creating,
    openerKey: focusKey(opener),
    open: () => setCreating(true),
    created: (invoice: Invoice) => {
      setCreating(false);
      focusWhenDrawn(invoiceFocusKey(invoice.id));
    },
    cancel: () => setCreating(false),
  };
}

export interface PatientInvoicesCardProps {
  patientId: string;
  consultations: readonly ConsultationChoice[];
  invoices: readonly Invoice[];
  /** The file shows the new number and reloads. */
  onCreated: (invoice: Invoice) => void;
  /** A card changed (the invoice as it now stands, when the card has it): the file reloads. */
  onChanged: (invoice?: Invoice) => void;
}

/** "Factures" of the patient file: the new-invoice form and one card per invoice the file loaded. */
export function PatientInvoicesCard(props: PatientInvoicesCardProps) {
  const form = useNewInvoice(`new-invoice-${props.patientId}`);
  const direct = useDirectSending();
  return (
    <SectionCard title="Factures">
      {form.creating ? (
        <NewInvoiceForm
          patientId={props.patientId}
          consultations={props.consultations}
          onCreated={(invoice) => {
            form.created(invoice);
            props.onCreated(invoice);
          }}
          onCancel={form.cancel}
        />
      ) : (
        <div>
          <button type="button" class={primaryButton} {...form.openerKey} onClick={form.open}>
            Nouvelle facture
          </button>
        </div>
      )}
      {props.invoices.length === 0 ? (
        <p class="muted-text">Aucune facture pour ce patient.</p>
      ) : (
        props.invoices.map((invoice) => <InvoiceCard key={invoice.id} invoice={invoice} direct={direct} onChanged={props.onChanged} />)
      )}
    </SectionCard>
  );
}

/** "Facture" of a consultation: its own invoices, read from the patient's list. */
export function ConsultationInvoicesCard(props: { patientId: string; consultation: ConsultationChoice }) {
  const { patientId, consultation } = props;
  const read = useRead(
    () => invoiceList(patientId).then((list) => list.filter((i) => i.consultation_id === consultation.id)),
    [patientId, consultation.id],
  );
  const invoices = read.value ?? noInvoices;
  const form = useNewInvoice(`new-invoice-${consultation.id}`);
  const direct = useDirectSending();

  // Without the list, the card's own reply is shown.
  const changed = async (updated?: Invoice) => {
    if ((await read.reload()) || !updated) return;
    read.set((list) => (list ?? []).map((i) => (i.id === updated.id ? updated : i)));
  };

  return (
    <SectionCard title="Facture">
      {form.creating ? (
        <NewInvoiceForm
          patientId={patientId}
          consultations={[consultation]}
          presetConsultationId={consultation.id}
          onCreated={(invoice) => {
            form.created(invoice);
            read.set((list) => [invoice, ...(list ?? [])]);
          }}
          onCancel={form.cancel}
        />
      ) : (
        <div>
          <button type="button" class={secondaryButton} {...form.openerKey} onClick={form.open}>
            Facturer cette consultation
          </button>
        </div>
      )}
      {invoices.map((invoice) => (
        <InvoiceCard key={invoice.id} invoice={invoice} direct={direct} onChanged={(updated) => void changed(updated)} />
      ))}
    </SectionCard>
  );
}
