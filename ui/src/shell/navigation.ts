// Routes, the menu and the settings sections, with the rules that decide
// what is shown. Nothing here draws; the shell and the settings page do.
import type { FunctionComponent } from 'preact';
import type { ClosingSoon, FollowUpDue } from '../commands/types';
import * as icons from '../components/icons';
import type { IconProps } from '../components/icons';
import { formatDayMonthYear, ofName, plural } from '../lib/format';

export type RouteName =
  | 'patients'
  | 'patient-new'
  | 'patient-edit'
  | 'patient'
  | 'consultation'
  | 'agenda'
  | 'notifications'
  | 'contacts'
  | 'templates'
  | 'invoices'
  | 'compta'
  | 'settings'
  | 'manual';

export interface ViewRoute {
  name: RouteName;
  id?: string;
  patientId?: string;
}

export const initialRoute: ViewRoute = { name: 'patients' };

export type MenuId =
  | 'patients'
  | 'agenda'
  | 'notifications'
  | 'contacts'
  | 'templates'
  | 'invoices'
  | 'compta'
  | 'settings'
  | 'manual';

export interface MenuEntry {
  id: MenuId;
  label: string;
  icon: FunctionComponent<IconProps>;
}

export function menuEntries(followUpOn: boolean): MenuEntry[] {
  return [
    { id: 'patients', label: 'Patients', icon: icons.PeopleIcon },
    { id: 'agenda', label: 'Agenda', icon: icons.CalendarIcon },
    { id: 'notifications', label: followUpOn ? 'Notifications' : 'Rappels de RDV', icon: icons.BellIcon },
    { id: 'contacts', label: 'Carnet', icon: icons.BookIcon },
    { id: 'templates', label: 'Modèles', icon: icons.ChatIcon },
    { id: 'invoices', label: 'Factures', icon: icons.ReceiptIcon },
    { id: 'compta', label: 'Comptabilité', icon: icons.CalculatorIcon },
    { id: 'settings', label: 'Réglages', icon: icons.SlidersIcon },
    { id: 'manual', label: 'Manuel', icon: icons.HelpIcon },
  ];
}

/**
 * The entries shown. `accounting` is whether the open profile may use the
 * accounting; the shell passes false while the profile is not known (fail closed).
 */
export function visibleMenu(opts: { remindersOn: boolean; followUpOn: boolean; accounting: boolean }): MenuEntry[] {
  return menuEntries(opts.followUpOn).filter((e) => {
    if (e.id === 'notifications') return opts.remindersOn || opts.followUpOn;
    if (e.id === 'compta') return opts.accounting;
    return true;
  });
}

const ownEntries: ReadonlySet<string> = new Set([
  'agenda', 'notifications', 'contacts', 'templates', 'invoices', 'compta', 'settings', 'manual',
]);

/** The entry highlighted for a route: the patient file, form and consultation keep "Patients". */
export function highlightedEntry(route: RouteName): MenuId {
  return ownEntries.has(route) ? (route as MenuId) : 'patients';
}

/** "1 rappel à faire", "2 rappels à faire". */
export function badgeLabel(n: number): string {
  return `${n} ${plural(n, 'rappel')} à faire`;
}

/** Follow-ups that count in the badge: not done and due within seven days (late ones too). */
export function followUpsToDo(list: readonly Pick<FollowUpDue, 'done' | 'days_until'>[]): number {
  return list.filter((f) => !f.done && f.days_until <= 7).length;
}

function closingDelay(days: number): string {
  if (days === 0) return 'ce soir';
  if (days === 1) return 'demain soir';
  return `dans ${days} jours`;
}

/** One sentence per profile that closes soon, in the order received. */
export function closingSoonTexts(list: readonly ClosingSoon[], ownId: string): string[] {
  return list.map((c) => {
    const when = `${formatDayMonthYear(c.end_date)} (${closingDelay(c.days_left)})`;
    if (c.id === ownId) return `Votre profil se ferme le ${when}.`;
    return `Le profil ${ofName(c.display_name)} se ferme le ${when}. Prolongez-le dans Réglages, « Rempla & Collab », si besoin.`;
  });
}

export type SectionId =
  | 'cabinet'
  | 'email'
  | 'agenda'
  | 'consultations'
  | 'praticiens'
  | 'apparence'
  | 'maj'
  | 'compta'
  | 'motdepasse'
  | 'sauvegardes'
  | 'migration';

export interface SettingsSection {
  id: SectionId;
  label: string;
  icon: FunctionComponent<IconProps>;
  shownTo: 'all' | 'titulaire' | 'accounting';
}

export const settingsSections: readonly SettingsSection[] = [
  { id: 'cabinet', label: 'Profil de facturation', icon: icons.BookIcon, shownTo: 'all' },
  { id: 'email', label: 'E-mail', icon: icons.EnvelopeIcon, shownTo: 'all' },
  { id: 'agenda', label: 'Agenda et rappels', icon: icons.CalendarIcon, shownTo: 'all' },
  { id: 'consultations', label: 'Consultations', icon: icons.ChatIcon, shownTo: 'all' },
  { id: 'praticiens', label: 'Rempla & Collab', icon: icons.PeopleIcon, shownTo: 'titulaire' },
  { id: 'apparence', label: 'Apparence', icon: icons.PaletteIcon, shownTo: 'all' },
  { id: 'maj', label: 'Mises à jour', icon: icons.SwapIcon, shownTo: 'all' },
  { id: 'compta', label: 'Comptabilité', icon: icons.CalculatorIcon, shownTo: 'accounting' },
  { id: 'motdepasse', label: 'Mot de passe', icon: icons.PadlockIcon, shownTo: 'all' },
  { id: 'sauvegardes', label: 'Sauvegardes', icon: icons.ShieldIcon, shownTo: 'all' },
  { id: 'migration', label: 'Migration', icon: icons.DownloadIcon, shownTo: 'titulaire' },
];

/**
 * The sections offered. A profile not known yet (or whose state could not be
 * read) sees only the sections every profile sees: titulaire-only and
 * accounting sections need a known profile that has that right.
 */
export function visibleSections(profile: { titulaire: boolean; accounting: boolean } | null): SettingsSection[] {
  return settingsSections.filter((s) => {
    if (s.shownTo === 'titulaire') return profile !== null && profile.titulaire;
    if (s.shownTo === 'accounting') return profile !== null && profile.accounting;
    return true;
  });
}

export const defaultSection: SectionId = 'cabinet';

export function isSectionId(value: string | null): value is SectionId {
  return value !== null && settingsSections.some((s) => s.id === value);
}
