// Label tables several screens share: stored or sent value → French label.
import { billingProfileKeys, contactFields as contactFieldKeys } from '../commands/types';
import type { BillingProfile, BillingProfileInput, Contact, ContactInput } from '../commands/types';

export interface Option {
  value: string;
  label: string;
}

export const roleLabels: Record<string, string> = {
  titulaire: 'Titulaire',
  collaborateur: 'Collaborateur',
  remplacant: 'Remplaçant',
};

export const paymentMethodLabels: Record<string, string> = {
  especes: 'Espèces',
  cheque: 'Chèque',
  carte: 'Carte bancaire',
  virement: 'Virement',
  autre: 'Autre',
};

export const templateCategories: Record<string, string> = {
  anamnesis: 'Anamnèse',
  clinical: 'Bilan clinique',
  treatment: 'Traitement effectué',
  advice: 'Conseils donnés',
};

export const appointmentStatuses: Record<string, string> = {
  planned: 'Prévu',
  done: 'Honoré',
  cancelled: 'Annulé',
};

/** Each drawn with the token `--ev-` + value. */
export const appointmentColours: Record<string, string> = {
  petrol: 'Pétrole',
  sage: 'Sauge',
  sand: 'Sable',
  sky: 'Ciel',
  rose: 'Rose',
  violet: 'Violet',
};

export const followUpDelays: ReadonlyArray<{ label: string; months?: number; days?: number }> = [
  { label: '3 jours', days: 3 },
  { label: '1 semaine', days: 7 },
  { label: '2 semaines', days: 14 },
  { label: '3 semaines', days: 21 },
  { label: '1 mois', months: 1 },
  { label: '2 mois', months: 2 },
  { label: '3 mois', months: 3 },
];

const allPaymentMethods = Object.keys(paymentMethodLabels);

/** Preselected for a new invoice: "especes" when all five or none are accepted, else the first accepted. */
export function defaultPaymentMethod(accepted: readonly string[]): string {
  if (accepted.length === 0) return 'especes';
  if (allPaymentMethods.every((m) => accepted.includes(m))) return 'especes';
  return accepted[0];
}

export const contactFields = contactFieldKeys;

export function emptyContactForm(): ContactInput {
  return Object.fromEntries(contactFields.map((k) => [k, ''])) as ContactInput;
}

export function contactToForm(contact: Contact): ContactInput {
  return Object.fromEntries(contactFields.map((k) => [k, contact[k] ?? ''])) as ContactInput;
}

/** The fields the page edits and sends; `adeli` is never sent. */
export const billingProfileFields = billingProfileKeys.filter((k) => k !== 'adeli');

export function emptyBillingProfile(): BillingProfileInput {
  const form: BillingProfileInput = Object.fromEntries(billingProfileFields.map((k) => [k, '']));
  form.job_title = 'Ostéopathe D.O.';
  return form;
}

export function billingProfileToForm(profile: BillingProfile): BillingProfileInput {
  return Object.fromEntries(billingProfileFields.map((k) => [k, profile[k] ?? '']));
}

export interface MailVariable {
  name: string;
  meaning: string;
}

const practiceVariables: MailVariable[] = [
  { name: 'nom_praticien', meaning: 'votre nom' },
  { name: 'telephone_praticien', meaning: 'votre numéro de téléphone (profil de facturation)' },
  { name: 'email_praticien', meaning: 'votre adresse e-mail (profil de facturation)' },
  { name: 'cabinet', meaning: 'le nom de votre cabinet' },
];

export const invoiceMailVariables: MailVariable[] = [
  { name: 'civilite', meaning: 'M. ou Mme selon le sexe du patient (vide si non précisé)' },
  { name: 'prenom_patient', meaning: 'prénom du patient' },
  { name: 'nom_patient', meaning: 'nom du patient' },
  { name: 'numero_facture', meaning: 'numéro de la facture' },
  { name: 'montant', meaning: 'montant, par exemple 60,00 €' },
  { name: 'date_facture', meaning: "date d'émission, par exemple 7 novembre 2026" },
  ...practiceVariables,
  {
    name: 'conseils',
    meaning: 'les conseils notés dans la consultation liée à la facture (modèle « avec conseils » seulement)',
  },
];

export const reminderMailVariables: MailVariable[] = [
  { name: 'civilite', meaning: 'M. ou Mme selon le sexe du patient (vide si non précisé)' },
  { name: 'prenom_patient', meaning: 'prénom du patient' },
  { name: 'nom_patient', meaning: 'nom du patient' },
  { name: 'date_rdv', meaning: 'date du rendez-vous, par exemple 12 novembre 2026' },
  { name: 'heure_rdv', meaning: 'heure du rendez-vous, par exemple 09:30' },
  { name: 'type_rdv', meaning: "type de consultation (vide s'il n'y en a pas)" },
  ...practiceVariables,
];

export const followUpMailVariables: MailVariable[] = [
  { name: 'civilite', meaning: "« M. » ou « Mme » (vide si le sexe n'est pas renseigné)" },
  { name: 'prenom_patient', meaning: 'prénom du patient' },
  { name: 'nom_patient', meaning: 'nom du patient' },
  { name: 'date_de_consultation', meaning: 'date de la consultation, par exemple 2 novembre 2026' },
  { name: 'date_suivi', meaning: 'date de suivi notée dans la consultation' },
  ...practiceVariables,
];
