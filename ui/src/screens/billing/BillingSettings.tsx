import '../screens.css';
import './billing.css';
import {
  acceptedPaymentsGet,
  acceptedPaymentsSet,
  billingProfileGet,
  billingProfileSet,
  invoiceLayoutGet,
  invoiceLayoutSet,
} from '../../commands/api';
import type { BillingProfileInput, InvoiceLayout } from '../../commands/types';
import { ErrorLine, StatusLine, TextAreaField, TextField } from '../../components/fields';
import { HelpPopover } from '../../components/HelpPopover';
import { SectionCard } from '../../components/structure';
import { autosaveStateText, useAutosave } from '../../lib/autosave';
import { billingProfileToForm, emptyBillingProfile, paymentMethodLabels } from '../../lib/labels';
import { trackSave } from '../../lib/pendingSaves';
import { useFormRead } from '../../lib/reads';
import type { RefusalLabels } from '../../lib/refusal';
import { invoiceFormats, paymentMethodCodes, toggledPayments } from './model';
import { SampleInvoiceButton } from './SampleInvoiceButton';
import { StampPanel } from './StampPanel';
import { usePanelValue } from './usePanelValue';

type ProfileKey = keyof BillingProfileInput;

interface FormField {
  key: ProfileKey;
  label: string;
  type?: string;
  help?: string;
}

export const billingProfileFormFields: readonly FormField[] = [
  { key: 'practitioner_name', label: 'Nom du praticien' },
  { key: 'practitioner_first_name', label: 'Prénom du praticien' },
  {
    key: 'job_title',
    label: 'Titre',
    help: 'Imprimé juste sous votre nom sur les factures, par exemple « Ostéopathe D.O. ». Vous pouvez le modifier ou le vider. Vos diplômes se saisissent plus bas, dans les mentions professionnelles.',
  },
  { key: 'practice_name', label: 'Nom du cabinet' },
  { key: 'address_line', label: 'Adresse' },
  { key: 'postal_code', label: 'Code postal' },
  { key: 'city', label: 'Ville' },
  { key: 'phone', label: 'Téléphone', type: 'tel' },
  { key: 'email', label: 'E-mail', type: 'email' },
  { key: 'siret', label: 'SIRET' },
  { key: 'rpps', label: 'RPPS' },
  { key: 'default_act_label', label: 'Acte par défaut' },
  { key: 'default_amount', label: 'Montant par défaut (€)' },
];

/** The native names of the fields, as its refusals give them. */
const billingProfileRefusalLabels: RefusalLabels<ProfileKey> = {
  ...Object.fromEntries(billingProfileFormFields.map((f) => [f.label.replace(/ \(€\)$/, ''), f.key])),
  'Mentions professionnelles': 'title',
  'Mentions légales': 'mentions',
};
const besideFields: readonly ProfileKey[] = [...billingProfileFormFields.map((f) => f.key), 'title', 'mentions'];

const sameForm = (a: BillingProfileInput, b: BillingProfileInput) => JSON.stringify(a) === JSON.stringify(b);

/** The acting practitioner's billing profile, saved as typed. */
function BillingProfileForm() {
  const profile = useFormRead(billingProfileGet, [], { initial: emptyBillingProfile(), form: billingProfileToForm });
  const { form, stored: saved, set } = profile;

  // Typing that went on during the save stays; it is saved next.
  const save = (value: BillingProfileInput) => profile.store(() => trackSave(billingProfileSet(value)), { follow: value });
  const autosave = useAutosave(form, saved !== null && !sameForm(form, saved), save, {
    form: 'Profil de facturation',
    stored: saved,
    labels: billingProfileRefusalLabels,
  });

  const field = (f: FormField) => (
    <TextField
      key={f.key}
      label={f.label}
      type={f.type}
      help={f.help}
      value={form[f.key] ?? ''}
      onChange={(v) => set({ [f.key]: v })}
      error={autosave.fieldError(f.key)}
    />
  );
  const byKey = (key: ProfileKey) => billingProfileFormFields.find((f) => f.key === key)!;

  return (
    <SectionCard title="Profil de facturation">
      {/* Nothing is typed before the profile is read: its answer would be drawn over it. */}
      <fieldset class="plain-fieldset stack" disabled={saved === null}>
        <div class="form-grid">
          {billingProfileFormFields.map((f) => {
            if (f.key === 'city') return null;
            if (f.key === 'postal_code') {
              return (
                <div key="town" class="town-fields">
                  {field(f)}
                  {field(byKey('city'))}
                </div>
              );
            }
            return field(f);
          })}
        </div>
        <TextAreaField
          label="Mentions professionnelles (une par ligne, par exemple DU Sport et Nutrition)"
          rows={3}
          value={form.title ?? ''}
          onChange={(v) => set({ title: v })}
          error={autosave.fieldError('title')}
        />
        <TextAreaField
          label="Mentions légales (une par ligne)"
          rows={3}
          value={form.mentions ?? ''}
          onChange={(v) => set({ mentions: v })}
          error={autosave.fieldError('mentions')}
        />
      </fieldset>
      <ErrorLine message={profile.error ?? autosave.otherError(besideFields)} />
      <StatusLine text={autosaveStateText(autosave.state)} />
    </SectionCard>
  );
}

function AcceptedPaymentsPanel() {
  const { value: list, error, setError, change } = usePanelValue(acceptedPaymentsGet);

  const toggle = (code: string, on: boolean) => {
    if (!list) return;
    const next = toggledPayments(list, code, on);
    if (next) void change(next, acceptedPaymentsSet);
    else setError('Gardez au moins un moyen de paiement.');
  };

  return (
    <SectionCard
      title="Moyens de paiement acceptés"
      help="Seuls les moyens cochés sont proposés quand vous établissez une facture. Quand tous sont cochés, « Espèces » est proposé d'office."
    >
      <div role="group" aria-label="Moyens de paiement acceptés" class="row">
        {paymentMethodCodes.map((code) => (
          <label key={code} class="check">
            <input
              type="checkbox"
              checked={list === null || list.includes(code)}
              disabled={list === null}
              onChange={(e) => {
                const on = e.currentTarget.checked;
                // The box shows the list, not the click, until the list changes.
                e.currentTarget.checked = list === null || list.includes(code);
                toggle(code, on);
              }}
            />
            {paymentMethodLabels[code]}
          </label>
        ))}
      </div>
      <ErrorLine message={error} />
    </SectionCard>
  );
}

const layoutWhileLoading: InvoiceLayout = { format: 'classique', show_payment_method: true };

function InvoicePresentationPanel() {
  const { value: layout, error, change } = usePanelValue(invoiceLayoutGet);
  const changeLayout = (patch: Partial<InvoiceLayout>) => {
    if (layout) void change({ ...layout, ...patch }, invoiceLayoutSet);
  };

  const shown = layout ?? layoutWhileLoading;
  return (
    <SectionCard title="Présentation de la facture">
      <div role="radiogroup" aria-label="Format de la facture" class="format-choices">
        {invoiceFormats.map((f) => (
          <div key={f.value} class={shown.format === f.value ? 'format-card is-current' : 'format-card'}>
            <label class="check">
              <input
                type="radio"
                name="invoice-format"
                value={f.value}
                checked={shown.format === f.value}
                disabled={layout === null}
                onChange={() => changeLayout({ format: f.value })}
              />
              {f.label}
            </label>
            <HelpPopover text={f.help} label={`Le format ${f.label}`} />
          </div>
        ))}
      </div>
      <label class="check">
        <input
          type="checkbox"
          checked={shown.show_payment_method}
          disabled={layout === null}
          onChange={(e) => changeLayout({ show_payment_method: e.currentTarget.checked })}
        />
        Afficher le mode de règlement (espèces, chèque…) sur la facture
      </label>
      <ErrorLine message={error} />
      <SampleInvoiceButton />
    </SectionCard>
  );
}

/** The settings section "Profil de facturation": everything that shapes the acting practitioner's invoices. */
export function InvoiceSettings() {
  return (
    <>
      <BillingProfileForm />
      <AcceptedPaymentsPanel />
      <InvoicePresentationPanel />
      <StampPanel />
    </>
  );
}
