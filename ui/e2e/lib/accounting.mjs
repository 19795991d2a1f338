// What the accounting screen tests share: amounts as the screens write them
// and invoices issued through the host on given days.
import { blank, patientKeys } from './records.mjs';
import { hostOk } from './store.mjs';

const NN = '\u202f';
const NB = '\u00a0';

/** Cents as the accounting screens write them. */
export const amount = (cents) => {
  const abs = Math.abs(cents);
  const euros = String(Math.floor(abs / 100)).replace(/\B(?=(\d{3})+$)/g, NN);
  return `${cents < 0 ? '-' : ''}${euros},${String(abs % 100).padStart(2, '0')}${NB}€`;
};

/** Invoices [day, euros, method] issued through the host, its clock moved to each day and then to `backTo`. */
export async function issueInvoices(host, days, backTo) {
  await hostOk(host, 'billing_profile_set', { input: { practitioner_name: 'Martin', practitioner_first_name: 'Anne' } });
  const patient = await hostOk(host, 'patient_create', { input: blank(patientKeys, { first_name: 'Jeanne', last_name: 'Roux' }) });
  for (const [day, euros, method] of days) {
    await host.setClock(`${day}T09:00:00`);
    await hostOk(host, 'invoice_create', {
      input: {
        patient_id: patient.id,
        consultation_id: null,
        service_date: day,
        act_label: "Consultation d'ostéopathie",
        amount: euros,
        payment_method: method,
        notes: '',
        performed_by_id: null,
      },
    });
  }
  await host.setClock(backTo);
}
