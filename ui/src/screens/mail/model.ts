// What the mail settings and the reminders screen compute without the native
// side: the account presets, the texts that depend on a count or a channel,
// the badges of the lists and the rows each follow-up tab shows.
import type { FollowUpDue, MailChannel, MailMode, ReminderDue, SmtpSecurity } from '../../commands/types';
import type { Tone } from '../../components/structure';
import { formatLongDate, ofName, plural } from '../../lib/format';

// ---- Sending account ---------------------------------------------------------

export interface SmtpPreset {
  provider: string;
  domains: readonly string[];
  host: string;
  port: number;
  security: SmtpSecurity;
}

/** The submission server of the common consumer mail providers, by address domain. */
export const smtpPresets: readonly SmtpPreset[] = [
  { provider: 'Gmail', domains: ['gmail.com', 'googlemail.com'], host: 'smtp.gmail.com', port: 587, security: 'starttls' },
  {
    provider: 'Outlook',
    domains: ['outlook.com', 'outlook.fr', 'hotmail.com', 'hotmail.fr', 'live.com', 'live.fr', 'msn.com'],
    host: 'smtp-mail.outlook.com',
    port: 587,
    security: 'starttls',
  },
  { provider: 'Yahoo', domains: ['yahoo.com', 'yahoo.fr'], host: 'smtp.mail.yahoo.com', port: 465, security: 'ssl' },
  { provider: 'iCloud', domains: ['icloud.com', 'me.com'], host: 'smtp.mail.me.com', port: 587, security: 'starttls' },
  { provider: 'Orange', domains: ['orange.fr', 'wanadoo.fr'], host: 'smtp.orange.fr', port: 465, security: 'ssl' },
  { provider: 'Free', domains: ['free.fr'], host: 'smtp.free.fr', port: 465, security: 'ssl' },
  { provider: 'SFR', domains: ['sfr.fr'], host: 'smtp.sfr.fr', port: 465, security: 'ssl' },
  { provider: 'La Poste', domains: ['laposte.net'], host: 'smtp.laposte.net', port: 465, security: 'ssl' },
];

/** The preset of the address's domain: the text between its first and second at sign, trimmed and lower-cased. */
export function smtpPresetForAddress(address: string): SmtpPreset | null {
  const parts = address.trim().toLowerCase().split('@');
  if (parts.length < 2) return null;
  return smtpPresets.find((p) => p.domains.includes(parts[1])) ?? null;
}

/** The server the native side reads when none is stored. */
export const defaultSmtpHost = 'smtp.gmail.com';

/** The Gmail servers quoted in the help on application passwords. */
export const gmailIncomingHost = 'imap.gmail.com';
export const gmailOutgoingHost = 'smtp.gmail.com';

export interface AccountFields {
  username: string;
  from_name: string;
  host: string;
  port: string;
  security: SmtpSecurity;
}

export const accountWhileLoading: AccountFields = {
  username: '',
  from_name: '',
  host: defaultSmtpHost,
  port: '587',
  security: 'starttls',
};

/** Typing an address: the address, and the server, port and security of its provider when one is known. */
export function withAddress(fields: AccountFields, address: string): AccountFields {
  const preset = smtpPresetForAddress(address);
  if (!preset) return { ...fields, username: address };
  return { ...fields, username: address, host: preset.host, port: String(preset.port), security: preset.security };
}

export const securityOptions = [
  { value: 'starttls', label: 'STARTTLS (port 587)' },
  { value: 'ssl', label: 'SSL/TLS (port 465)' },
];

/** The read-only sentence shown to a practitioner who may not change the practice's account. */
export function sharedAccountText(username: string): string {
  const who = username.trim() !== '' ? ` (${username})` : '';
  return `Le compte d'envoi est celui du cabinet${who} : seul le titulaire peut le modifier.`;
}

export const passwordMask = '\u2022'.repeat(12);

// ---- Mail mode -----------------------------------------------------------------

export interface ModeCard {
  mode: MailMode;
  label: string;
  help: string;
}

/** The mail program or the web mail user agent run on a Mac. */
/** The desktop the page runs on, as the web view reports it; this build runs on Linux. */
export type Desktop = 'windows' | 'mac' | 'other';

export function desktopOf(platform: string | undefined, userAgent: string | undefined): Desktop {
  const reported = platform && platform.trim() !== '' ? platform : (userAgent ?? '');
  if (/mac/i.test(reported)) return 'mac';
  if (/win/i.test(reported)) return 'windows';
  return 'other';
}

const directCard: ModeCard = {
  mode: 'smtp',
  label: 'Préparation dans le logiciel',
  help: "Le message (objet, texte, PDF joint) est préparé ici, dans Talvero Zuvi : vous le relisez dans une fenêtre, puis il part directement depuis votre adresse, sans logiciel de messagerie. Le bouton devient « Envoyer ». Ce n'est qu'une question de préférence : l'autre choix est de préparer le message dans Outlook (ou dans votre messagerie), où vous le relisez et l'envoyez vous-même. Le message est le même dans les deux cas.",
};

const outlookCard: ModeCard = {
  mode: 'outlook',
  label: 'Préparation dans Outlook',
  help: 'Le message s\'ouvre dans Outlook, PDF joint : vous relisez puis vous envoyez.',
};

const macMailCard: ModeCard = {
  mode: 'mailto',
  label: 'Préparation dans votre messagerie',
  help: "Le message s'ouvre dans Mail (ou votre messagerie par défaut) et le PDF s'affiche dans le Finder, à glisser dans le message : vous relisez puis vous envoyez.",
};

// Outlook does not exist here: the desktop's default mail program takes its place.
const desktopMailCard: ModeCard = {
  mode: 'mailto',
  label: 'Préparation dans votre messagerie',
  help: "Le message s'ouvre dans votre messagerie par défaut et le PDF s'affiche dans le gestionnaire de fichiers, à glisser dans le message : vous relisez puis vous envoyez.",
};

export function modeCards(desktop: Desktop): ModeCard[] {
  const second = desktop === 'windows' ? outlookCard : desktop === 'mac' ? macMailCard : desktopMailCard;
  return [directCard, second];
}

const storedModeLabels: Partial<Record<MailMode, string>> = {
  auto: 'Outlook, sinon la messagerie par défaut',
  mailto: 'Messagerie par défaut de Windows',
  gmail: 'Gmail dans le navigateur',
};

/** The line under the cards for a stored mode that no card shows as chosen; null otherwise. */
export function storedModeLine(mode: MailMode | null, cards: readonly ModeCard[]): string | null {
  if (mode === null || cards.some((c) => c.mode === mode)) return null;
  // Automatic mode tries Outlook only where Outlook exists; elsewhere it is the default mail program.
  const outlookHere = cards.some((c) => c.mode === 'outlook');
  const label = mode === 'auto' && !outlookHere ? 'votre messagerie par défaut' : storedModeLabels[mode];
  return label ? `Mode actuel : ${label}. Choisissez l'une des deux options ci-dessus pour le remplacer.` : null;
}

export function mailTestText(used: MailChannel): string {
  if (used === 'smtp') return 'Un message d\'essai a été envoyé à votre propre adresse : vérifiez votre boîte de réception.';
  if (used === 'outlook') return "Un message d'essai s'est ouvert dans Outlook. Fermez-le sans l'envoyer.";
  return "Un message d'essai s'est ouvert dans votre messagerie. Fermez-le sans l'envoyer.";
}

// ---- Reminder settings -----------------------------------------------------------

export const reminderDelayOptions = [1, 2, 3, 4, 5, 7].map((n) => ({
  value: String(n),
  label: `${n} ${plural(n, 'jour')} avant le rendez-vous`,
}));

// ---- Notifications ---------------------------------------------------------------

/** "des 2 prochains jours", "des 1 prochain jour". */
function nextDays(n: number): string {
  return `des ${n} ${plural(n, 'prochain')} ${plural(n, 'jour')}`;
}

export function notificationsSubtitle(days: number): string {
  return `Patients à prévenir pour les rendez-vous ${nextDays(days)}.`;
}

export function noReminderText(days: number): string {
  return `Aucun rendez-vous à venir dans les ${days} ${plural(days, 'prochain')} ${plural(days, 'jour')}, ou tous les patients ont déjà été prévenus.`;
}

export function reminderDueLabel(daysUntil: number): string {
  if (daysUntil <= 0) return "Aujourd'hui";
  if (daysUntil === 1) return 'Demain';
  return `Dans ${daysUntil} jours`;
}

export const reminderDueTone = (daysUntil: number): Tone => (daysUntil <= 1 ? 'warn' : 'neutral');

export function followUpDueLabel(daysUntil: number): string {
  if (daysUntil < 0) {
    const late = -daysUntil;
    return `En retard de ${late} ${plural(late, 'jour')}`;
  }
  if (daysUntil === 0) return "Aujourd'hui";
  if (daysUntil === 1) return 'Demain';
  return `Dans ${daysUntil} jours`;
}

/** The badge of a follow-up row: "Fait" once done, else how soon it is due. */
export function followUpBadge(f: Pick<FollowUpDue, 'done' | 'days_until'>): { text: string; tone: Tone } {
  if (f.done) return { text: 'Fait', tone: 'good' };
  const tone: Tone = f.days_until < 0 ? 'bad' : f.days_until <= 3 ? 'warn' : 'neutral';
  return { text: followUpDueLabel(f.days_until), tone };
}

/** The second line of a reminder row. */
export function reminderLine(r: Pick<ReminderDue, 'date' | 'start_time' | 'type_name' | 'email'>): string {
  let line = `${formatLongDate(r.date)} à ${r.start_time}`;
  if (r.type_name) line += ` · ${r.type_name}`;
  return `${line} · ${r.email ? r.email : "pas d'adresse e-mail dans le dossier"}`;
}

const hasEmail = (email: string | null | undefined) => typeof email === 'string' && email.trim() !== '';

/** The reminders that send all would go through, in list order. */
export function sendableReminders<R extends Pick<ReminderDue, 'email'>>(list: readonly R[]): R[] {
  return list.filter((r) => hasEmail(r.email));
}

export function canMail(row: { email: string | null }): boolean {
  return hasEmail(row.email);
}

export const sendAllLabel = (k: number) => `Envoyer les ${k} rappels`;
export const confirmSendAllLabel = (k: number) => `Confirmer : envoyer ${k} e-mails`;

/** "3 rappels envoyés.", "1 rappel envoyé.". */
export function sentCountText(count: number): string {
  return `${count} ${plural(count, 'rappel')} ${plural(count, 'envoyé')}.`;
}

/** A failed send all: the failure's message, and how many had gone before it. */
export function sendAllFailureText(message: string, sent: number): string {
  return sent > 0 ? `${message} (${sent} déjà ${plural(sent, 'envoyé')}.)` : message;
}

export function reminderSentText(channel: MailChannel, name: string): string {
  return channel === 'smtp'
    ? `Rappel envoyé à ${name}.`
    : `Le rappel ${ofName(name)} est ouvert dans votre messagerie : relisez-le puis envoyez-le.`;
}

export function followUpSentText(channel: MailChannel, name: string): string {
  return channel === 'smtp'
    ? `Message de suivi envoyé à ${name}.`
    : `Le message de suivi ${ofName(name)} est ouvert dans votre messagerie : relisez-le puis envoyez-le.`;
}

export type FollowUpTab = 'todo' | 'done';

export function followUpCounts(list: readonly Pick<FollowUpDue, 'done'>[]): { todo: number; done: number } {
  const done = list.filter((f) => f.done).length;
  return { todo: list.length - done, done };
}

/** The rows of a tab: to do in the order received, done by the time of their mark, latest first. */
export function followUpRows<F extends Pick<FollowUpDue, 'done' | 'done_at'>>(list: readonly F[], tab: FollowUpTab): F[] {
  if (tab === 'todo') return list.filter((f) => !f.done);
  const key = (f: F) => f.done_at ?? '';
  return list.filter((f) => f.done).sort((a, b) => (key(a) < key(b) ? 1 : key(a) > key(b) ? -1 : 0));
}

export const noFollowUpText = (tab: FollowUpTab) =>
  tab === 'done' ? 'Aucun suivi fait pendant les 60 derniers jours.' : 'Aucun suivi à planifier.';

export function followUpDateLine(f: Pick<FollowUpDue, 'follow_up_date' | 'consultation_date' | 'reason'>): string {
  const line = `Suivi prévu le ${formatLongDate(f.follow_up_date)} · consultation du ${formatLongDate(f.consultation_date)}`;
  return f.reason && f.reason.trim() !== '' ? `${line} · ${f.reason}` : line;
}

/** The `tel:` address of a number as stored: every white space removed. */
export const telHref = (phone: string) => `tel:${phone.replace(/\s+/g, '')}`;
