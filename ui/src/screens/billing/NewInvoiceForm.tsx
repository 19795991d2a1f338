import './billing.css';
import { useState } from 'preact/hooks';
import { acceptedPaymentsGet, billingProfileGet, feesRelations, invoiceCreate, practitionerList } from '../../commands/api';
import type { Invoice, InvoiceInput, IsoDate } from '../../commands/types';
import { DateField } from '../../components/DateField';
import { ErrorLine, SelectField, TextAreaField, TextField } from '../../components/fields';
import { OpenedForm } from '../../components/OpenedForm';
import { primaryButton, secondaryButton } from '../../components/structure';
import { formatLongDate, toIsoDate } from '../../lib/format';
import { defaultPaymentMethod, paymentMethodLabels } from '../../lib/labels';
import { useAction, useRead } from '../../lib/reads';
import { newInvoiceForm, paymentMethodCodes, performerChoices, withProfileDefaults } from './model';

export interface ConsultationChoice {
  id: string;
  consultation_date: IsoDate;
  reason?: string | null;
}

export interface NewInvoiceFormProps {
  patientId: string;
  consultations: readonly ConsultationChoice[];
  presetConsultationId?: string;
  onCreated: (invoice: Invoice) => void;
  onCancel: () => void;
}

/** Issues one invoice; the native side checks every value and numbers it. */
export function NewInvoiceForm(props: NewInvoiceFormProps) {
  const today = toIsoDate();
  const preset = props.consultations.find((c) => c.id === props.presetConsultationId) ?? null;
  const [form, setForm] = useState<InvoiceInput>(() => newInvoiceForm(props.patientId, preset, today));
  // As it opened: the defaults read afterwards are not typing (the form tells typing apart).
  const [opened] = useState(form);
  // Each read may fail: the form then keeps its plain defaults.
  const accepted = useRead(acceptedPaymentsGet, [], {
    then: (list) =>
      list.length > 0 &&
      setForm((f) => (list.includes(f.payment_method) ? f : { ...f, payment_method: defaultPaymentMethod(list) })),
  });
  const methods = accepted.value?.length ? accepted.value : paymentMethodCodes;
  const relations = useRead(async () => {
    const [list, people] = await Promise.all([feesRelations(), practitionerList()]);
    return { list, people };
  }, []).value;
  useRead(billingProfileGet, [], { then: (profile) => setForm((f) => withProfileDefaults(f, profile)) });
  const { busy, error, run } = useAction();

  // Offered on the date of care, as the native side checks it.
  const performers = relations ? performerChoices(relations.list, relations.people, form.service_date || today) : [];
  const performer = performers.some((p) => p.id === form.performed_by_id) ? form.performed_by_id : null;
  const set = (patch: Partial<InvoiceInput>) => setForm((f) => ({ ...f, ...patch }));

  const chooseConsultation = (id: string) => {
    const chosen = props.consultations.find((c) => c.id === id);
    set(chosen ? { consultation_id: chosen.id, service_date: chosen.consultation_date } : { consultation_id: null });
  };

  const submit = (e: Event) => {
    e.preventDefault();
    return run(() => invoiceCreate({ ...form, performed_by_id: performer || null }), props.onCreated);
  };

  const consultationOptions = [
    { value: '', label: 'Aucune en particulier' },
    ...props.consultations.map((c) => ({
      value: c.id,
      label: `${formatLongDate(c.consultation_date)}${c.reason ? ` : ${c.reason}` : ''}`,
    })),
  ];

  return (
    <OpenedForm
      draft={{ title: 'Nouvelle facture', values: form, opened }}
      class="new-invoice stack"
      noValidate
      onSubmit={(e) => void submit(e)}
      aria-label="Nouvelle facture"
    >
      <h3>Nouvelle facture</h3>
      <SelectField
        label="Consultation facturée"
        value={form.consultation_id ?? ''}
        options={consultationOptions}
        onChange={chooseConsultation}
      />
      <div class="form-grid">
        <DateField
          label="Date des soins"
          required
          value={form.service_date}
          onChange={(v) => set({ service_date: v })}
        />
        <TextField label="Montant (€)" required value={form.amount} onChange={(v) => set({ amount: v })} />
        <TextField label="Acte" required value={form.act_label} onChange={(v) => set({ act_label: v })} />
        <SelectField
          label="Mode de règlement"
          value={form.payment_method}
          options={methods.map((m) => ({ value: m, label: paymentMethodLabels[m] ?? m }))}
          onChange={(v) => set({ payment_method: v })}
        />
        {performers.length > 0 && (
          <SelectField
            label="Acte réalisé par"
            value={performer ?? ''}
            options={[{ value: '', label: 'Moi' }, ...performers.map((p) => ({ value: p.id, label: p.name }))]}
            onChange={(v) => set({ performed_by_id: v === '' ? null : v })}
          />
        )}
      </div>
      <TextAreaField label="Notes (facultatif)" rows={2} value={form.notes} onChange={(v) => set({ notes: v })} />
      <p class="muted-text">Une facture émise ne peut plus être modifiée : elle peut seulement être annulée.</p>
      <ErrorLine message={error} />
      <div class="row">
        <button type="submit" class={primaryButton} disabled={busy}>
          Émettre la facture
        </button>
        <button type="button" class={secondaryButton} onClick={props.onCancel}>
          Annuler
        </button>
      </div>
    </OpenedForm>
  );
}
