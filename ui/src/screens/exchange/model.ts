// What the exchange screen says of an import's report, and the page's own
// file-size check.

/** The reply of exchange_import. */
export interface ImportReport {
  source: string;
  patients_added: number;
  patients_known: number;
  patients_refused: number;
  invoices_added: number;
  invoices_known: number;
  invoices_refused: number;
  templates_added: number;
  templates_known: number;
  templates_refused: number;
  consultations_added: number;
  consultations_known: number;
  consultations_refused: number;
  contacts_added: number;
  contacts_known: number;
  contacts_refused: number;
  profile_imported: boolean;
}

/** The largest file the import reads; a larger one is refused before it is read into memory. */
export const maxExchangeFileBytes = 33_554_432;
export const tooLargeText = "Ce fichier est trop volumineux pour un fichier d'échange.";

type CountKey = Exclude<keyof ImportReport, 'source' | 'profile_imported'>;

const countWords: Array<[CountKey, string, string]> = [
  ['patients_added', 'patient ajouté', 'patients ajoutés'],
  ['patients_known', 'patient déjà présent', 'patients déjà présents'],
  ['consultations_added', 'consultation ajoutée', 'consultations ajoutées'],
  ['consultations_known', 'consultation déjà présente', 'consultations déjà présentes'],
  ['contacts_added', 'contact ajouté', 'contacts ajoutés'],
  ['contacts_known', 'contact déjà présent', 'contacts déjà présents'],
  ['invoices_added', 'facture ajoutée', 'factures ajoutées'],
  ['invoices_known', 'facture déjà présente', 'factures déjà présentes'],
  ['templates_added', 'modèle ajouté', 'modèles ajoutés'],
  ['templates_known', 'modèle déjà présent', 'modèles déjà présents'],
];

/** One line per count above 0, then the profile when it was taken. */
export function importReportLines(report: ImportReport): string[] {
  const lines: string[] = [];
  for (const [key, one, many] of countWords) {
    const n = report[key];
    if (n > 0) lines.push(`${n} ${n === 1 ? one : many}`);
  }
  if (report.profile_imported) lines.push('profil de facturation repris');
  return lines;
}

export function reportTitle(report: ImportReport): string {
  return `Importation terminée${report.source ? ` (depuis ${report.source})` : ''}.`;
}

/** The warning about refused records, or null when none was refused. */
export function refusedLine(r: ImportReport): string | null {
  const total = r.patients_refused + r.invoices_refused + r.templates_refused + r.consultations_refused + r.contacts_refused;
  if (total === 0) return null;
  return (
    `Non importés car invalides : ${r.patients_refused} patient(s), ${r.invoices_refused} facture(s), ` +
    `${r.templates_refused} modèle(s), ${r.consultations_refused} consultation(s), ${r.contacts_refused} contact(s).`
  );
}
