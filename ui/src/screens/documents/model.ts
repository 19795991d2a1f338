// Page logic of the documents card, the recommendation mail, the address
// book and the templates screen: texts and filters, nothing drawn.
import type { Contact, DocumentInfo, Patient, Template } from '../../commands/types';
import { formatFileSize, formatLongDate, nonEmptyTexts, plural, utcToLocal } from '../../lib/format';
import { templateCategories } from '../../lib/labels';

/** The largest file the native side keeps: 8 MiB. */
export const maxDocumentBytes = 8_388_608;

export const tooLargeText = 'Ce fichier dépasse 8 Mo.';

/** The typed title, trimmed; when blank, the file name without its last extension. */
export function documentTitle(typed: string, fileName: string): string {
  const title = typed.trim();
  if (title !== '') return title;
  const dot = fileName.lastIndexOf('.');
  return dot > 0 ? fileName.slice(0, dot) : fileName;
}

/** "PDF, 12 Ko, ajouté le 7 novembre 2026". */
export function documentLine(doc: Pick<DocumentInfo, 'mime' | 'size_bytes' | 'created_at'>): string {
  const kind = doc.mime === 'application/pdf' ? 'PDF' : 'Image';
  // Stored in UTC: the local day it was added.
  const day = utcToLocal(doc.created_at)?.date ?? doc.created_at.slice(0, 10);
  return `${kind}, ${formatFileSize(doc.size_bytes)}, ajouté le ${formatLongDate(day)}`;
}

// ---- address book

/** The muted line of a contact: specialty, postal code and city, phone, e-mail, the present ones. */
export function contactDetailLine(c: Contact): string {
  const place = nonEmptyTexts(c.postal_code, c.city).join(' ');
  return nonEmptyTexts(c.specialty, place, c.phone, c.email).join(' · ');
}

export function emptyContactsText(search: string): string {
  return search.trim() === '' ? "Aucun contact pour l'instant." : 'Aucun contact ne correspond.';
}

// ---- templates

export interface TemplateSection {
  category: string;
  label: string;
  templates: Template[];
}

/** One section per category, in the usual order, without the empty ones; templates in the order received. */
export function templateSections(list: readonly Template[]): TemplateSection[] {
  return Object.entries(templateCategories)
    .map(([category, label]) => ({ category, label, templates: list.filter((t) => t.category === category) }))
    .filter((s) => s.templates.length > 0);
}

/** A shortcut that several templates of one section hold, which an older version let each book repeat. */
export interface SharedShortcut {
  shortcut: string;
  ids: string[];
  text: string;
}

/**
 * The shortcuts held by more than one template of a section, in the order of the list, each with the
 * sentence that says whose they are (`activeId` the open practitioner, null when not known). In a
 * consultation Tab writes the first of the list, so one of them should be renamed.
 */
export function sharedShortcuts(templates: readonly Template[], activeId: string | null): SharedShortcut[] {
  const byShortcut = new Map<string, Template[]>();
  for (const t of templates) byShortcut.set(t.shortcut, [...(byShortcut.get(t.shortcut) ?? []), t]);
  return [...byShortcut.entries()]
    .filter(([, held]) => held.length > 1)
    .map(([shortcut, held]) => {
      const own = held.some((t) => activeId !== null && t.practitioner_id === activeId);
      const practice = held.some((t) => t.practitioner_id == null);
      const others = held.length - (own ? 1 : 0) - (practice ? 1 : 0);
      // Without the open practitioner, nobody's is told as one's own.
      const practitioners = activeId === null ? ['praticien', 'praticiens'] : ['autre praticien', 'autres praticiens'];
      const owners = [
        ...(own ? ['le vôtre'] : []),
        ...(practice ? ['celui du cabinet'] : []),
        ...(others === 1 ? [`celui d'un ${practitioners[0]}`] : others > 1 ? [`ceux de ${others} ${practitioners[1]}`] : []),
      ];
      const joined = owners.length > 1 ? `${owners.slice(0, -1).join(', ')} et ${owners[owners.length - 1]}` : owners[0];
      return {
        shortcut,
        ids: held.map((t) => t.id),
        text:
          `Le raccourci « ${shortcut} » est pris par plusieurs modèles de cette catégorie : ${joined}. ` +
          "En consultation, Tab écrit le premier de la liste ; renommez l'un d'eux pour choisir.",
      };
    });
}

// ---- recommendation

/** The distinct non-empty values of a field, sorted. */
export function distinctValues(contacts: readonly Contact[], field: 'specialty' | 'city'): string[] {
  const values = new Set(nonEmptyTexts(...contacts.map((c) => c[field])));
  return [...values].sort((a, b) => a.localeCompare(b, 'fr'));
}

export interface ContactFilter {
  specialty: string;
  city: string;
  search: string;
}

/**
 * A text as the searches compare it, here as on the native side: NFC with the case folded in full, so a
 * name pasted with decomposed accents meets the one typed, and "Strauß" meets "STRASSE" ("ß" upper-cases
 * to "SS").
 */
export function searchFold(text: string): string {
  return text.normalize('NFC').toUpperCase().toLowerCase().normalize('NFC');
}

/** The contacts of the chosen specialty and city whose name, specialty or city holds the search text. */
export function filterContacts(contacts: readonly Contact[], f: ContactFilter): Contact[] {
  const needle = searchFold(f.search.trim());
  return contacts.filter((c) => {
    if (f.specialty !== '' && c.specialty !== f.specialty) return false;
    if (f.city !== '' && c.city !== f.city) return false;
    if (needle === '') return true;
    return nonEmptyTexts(c.name, c.specialty, c.city).some((t) => searchFold(t).includes(needle));
  });
}

/** "Dr Durand · Kinésithérapie · Lyon". */
export function recommendRowText(c: Contact): string {
  return [c.name, ...nonEmptyTexts(c.specialty, c.city)].join(' · ');
}

export function selectionText(count: number): string {
  const chosen = count === 0 ? 'Cochez un ou plusieurs contacts.' : `${count} ${plural(count, 'contact')} ${plural(count, 'choisi')}.`;
  return `${chosen} La note privée et le RPPS ne sont jamais envoyés.`;
}

/** One contact's lines in the message; never its note nor its RPPS number. */
export function contactBlock(c: Contact): string {
  const head = c.specialty ? `• ${c.name}, ${c.specialty}` : `• ${c.name}`;
  const address = nonEmptyTexts(c.address_line, nonEmptyTexts(c.postal_code, c.city).join(' ')).join(', ');
  const lines = [head];
  if (nonEmptyTexts(c.phone).length) lines.push(`  \u{1F4DE} ${c.phone}`);
  if (nonEmptyTexts(c.email).length) lines.push(`  \u2709\uFE0F ${c.email}`);
  if (address !== '') lines.push(`  \u{1F4CD} ${address}`);
  return lines.join('\n');
}

export function recommendationMessage(
  patient: Pick<Patient, 'first_name'>,
  contacts: readonly Contact[],
  signature: string,
): string {
  const lines = [
    `${`Bonjour ${patient.first_name ?? ''}`.trim()},`,
    '',
    contacts.length > 1
      ? 'Comme convenu, voici les coordonnées des confrères que je vous recommande :'
      : 'Comme convenu, voici les coordonnées du confrère que je vous recommande :',
    '',
    contacts.map(contactBlock).join('\n\n'),
    '',
    "N'hésitez pas à me dire si vous avez la moindre question.",
    '',
    'Bien cordialement,',
    signature,
  ];
  return lines.filter((line, i) => !(line === '' && i > 0 && lines[i - 1] === '')).join('\n');
}
