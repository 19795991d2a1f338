// Formatting and parsing shared by the screens. Dates are local calendar dates
// handled as "YYYY-MM-DD" texts; calendar arithmetic runs in UTC so that no
// daylight-saving change can shift a day.
import type { BackupEntry, BillingProfile } from '../commands/types';

const NNBSP = '\u202f';
const NBSP = '\u00a0';

export const frenchMonths = [
  'janvier', 'février', 'mars', 'avril', 'mai', 'juin',
  'juillet', 'août', 'septembre', 'octobre', 'novembre', 'décembre',
] as const;

function splitCents(cents: number): { sign: string; euros: string; rest: string } {
  const abs = Math.abs(Math.trunc(cents));
  return {
    sign: cents < 0 ? '-' : '',
    euros: String(Math.floor(abs / 100)),
    rest: String(abs % 100).padStart(2, '0'),
  };
}

/** Patients, invoices, fees: "60,00 €"; no thousands separator; a no-break space before € so no line ends inside it. */
export function formatEuros(cents: number): string {
  const { sign, euros, rest } = splitCents(cents);
  return `${sign}${euros},${rest}${NBSP}€`;
}

/** Accounting screens: "-1 234,56 €" with a narrow no-break space per thousand and a no-break space before €. */
export function formatAmount(cents: number): string {
  const { sign, euros, rest } = splitCents(cents);
  const grouped = euros.replace(/\B(?=(\d{3})+$)/g, NNBSP);
  return `${sign}${grouped},${rest}${NBSP}€`;
}

const two = (n: number) => String(n).padStart(2, '0');

/** A local date as "YYYY-MM-DD". */
export function toIsoDate(date: Date = new Date()): string {
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

const isoShape = /^(\d{4})-(\d{2})-(\d{2})$/;

function parseIso(text: string): { y: number; m: number; d: number } | null {
  const m = isoShape.exec(text);
  return m ? { y: Number(m[1]), m: Number(m[2]), d: Number(m[3]) } : null;
}

function utcIso(ms: number): string {
  const d = new Date(ms);
  return `${String(d.getUTCFullYear()).padStart(4, '0')}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())}`;
}

/** "2026-11-07" → "7 novembre 2026"; a text of another shape comes back unchanged. */
export function formatLongDate(text: string): string {
  const p = parseIso(text);
  if (!p) return text;
  const month = p.m >= 1 && p.m <= 12 ? frenchMonths[p.m - 1] : '?';
  return `${p.d} ${month} ${p.y}`;
}

/** "2026-11-07" → "07/11/2026"; a text of another shape comes back unchanged. */
export function formatDayMonthYear(text: string): string {
  const m = isoShape.exec(text);
  return m ? `${m[3]}/${m[2]}/${m[1]}` : text;
}

const typedDayFirst = /^(\d{1,2})[\s./-]+(\d{1,2})[\s./-]+(\d{4})$/;
const typedDigits = /^(\d{2})(\d{2})(\d{4})$/;

/**
 * A date as people type it — "02/04/1980", "2/4/1980", "2.4.1980", "02 04 1980",
 * "02041980" (day first, the year whole) or "1980-04-02" — as "YYYY-MM-DD";
 * "" for a blank text; null when the text is not a day of the calendar. The
 * years are those the native side keeps (1850 to 2200), so what is read here
 * is never refused there for its form. A year of two digits is not read: its
 * century would be a guess.
 */
export function parseTypedDate(text: string): string | null {
  const t = text.trim();
  if (t === '') return '';
  const m = typedDayFirst.exec(t) ?? typedDigits.exec(t);
  const iso = isoShape.exec(t);
  const [y, mo, d] = m ? [+m[3], +m[2], +m[1]] : iso ? [+iso[1], +iso[2], +iso[3]] : [0, 0, 0];
  if (y < 1850 || y > 2200 || mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo)) return null;
  return `${y}-${two(mo)}-${two(d)}`;
}

const typedHourMinutes = /^(\d{1,2})\s*(?:[:.]\s*(\d{2})|[hH]\s*(\d{2})?)$/;
const typedTimeDigits = /^\d{1,4}$/;

/**
 * A time as people type it — "11:30", "11h30", "11 h 30", "9h", "11.30", or
 * digits alone: "1130", "0945", "930" (the last two the minutes), "9" or "14"
 * (the hour) — as "HH:MM"; "" for a blank text; null when the text is no time
 * of the day. WebKitGTK's own time control piles digits typed alone into the
 * hour ("1130" read 23:15), which is why the page reads them itself.
 */
export function parseTypedTime(text: string): string | null {
  const t = text.trim();
  if (t === '') return '';
  const m = typedHourMinutes.exec(t);
  let hour: string;
  let minutes: string;
  if (m) [hour, minutes] = [m[1], m[2] ?? m[3] ?? '0'];
  else if (!typedTimeDigits.test(t)) return null;
  else if (t.length <= 2) [hour, minutes] = [t, '0'];
  else [hour, minutes] = [t.slice(0, -2), t.slice(-2)];
  if (+hour > 23 || +minutes > 59) return null;
  return `${two(+hour)}:${two(+minutes)}`;
}

const utcStamp = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2}))?/;

/**
 * A time the native side stored in UTC ("YYYY-MM-DD HH:MM:SS") as the local
 * date "YYYY-MM-DD" and time "HH:MM"; null for a text of another shape.
 */
export function utcToLocal(text: string): { date: string; time: string } | null {
  const m = utcStamp.exec(text);
  if (!m) return null;
  const at = new Date(Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +(m[6] ?? 0)));
  // Date.UTC rolls 13/45 over into later months: such a text is not a time.
  if (at.getUTCMonth() !== +m[2] - 1 || at.getUTCDate() !== +m[3] || at.getUTCHours() !== +m[4] || at.getUTCMinutes() !== +m[5])
    return null;
  return { date: toIsoDate(at), time: `${two(at.getHours())}:${two(at.getMinutes())}` };
}

/** Whole years from birth to today, or null when a text is malformed or the result negative. */
export function ageInYears(birth: string, today: string): number | null {
  const b = parseIso(birth);
  const t = parseIso(today);
  if (!b || !t) return null;
  let age = t.y - b.y;
  if (t.m < b.m || (t.m === b.m && t.d < b.d)) age -= 1;
  return age < 0 ? null : age;
}

const daysInMonth = (y: number, m: number) => new Date(Date.UTC(y, m, 0)).getUTCDate();

/** Adds months first (day clamped to the target month), then days. */
export function addToDate(text: string, delay: { months?: number; days?: number }): string {
  const p = parseIso(text);
  if (!p) return text;
  const months = delay.months ?? 0;
  const total = p.y * 12 + (p.m - 1) + months;
  const y = Math.floor(total / 12);
  const m = total - y * 12 + 1;
  const d = Math.min(p.d, daysInMonth(y, m));
  return utcIso(Date.UTC(y, m - 1, d) + (delay.days ?? 0) * 86_400_000);
}

export function addDays(text: string, days: number): string {
  return addToDate(text, { days });
}

/** The Monday of the week of the date (a Sunday belongs to the week that began six days before). */
export function weekStart(text: string): string {
  const p = parseIso(text);
  if (!p) return text;
  const weekday = new Date(Date.UTC(p.y, p.m - 1, p.d)).getUTCDay(); // 0 = Sunday
  return addDays(text, -((weekday + 6) % 7));
}

export function toMinutes(time: string): number {
  const [h, m] = time.split(':');
  return Number(h) * 60 + Number(m);
}

export function toTime(minutes: number): string {
  return `${two(Math.floor(minutes / 60))}:${two(minutes % 60)}`;
}

export function formatFileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} o`;
  if (bytes < 1_048_576) return `${Math.round(bytes / 1024)} Ko`;
  return `${(bytes / 1_048_576).toFixed(1).replace('.', ',')} Mo`;
}

/** "7 novembre 2026, 14 h 30". */
export function formatBackupStamp(entry: Pick<BackupEntry, 'date' | 'time'>): string {
  return `${formatLongDate(entry.date)}, ${entry.time.slice(0, 2)} h ${entry.time.slice(2, 4)}`;
}

export function backupKindLabel(kind: string): string {
  if (kind === 'quotidienne') return 'Automatique (quotidienne)';
  if (kind === 'manuelle') return 'Manuelle';
  if (kind.startsWith('avant-migration')) return 'Avant une mise à jour des données';
  if (kind === 'avant-restauration') return 'Avant une restauration';
  if (kind === 'avant-suppression') return "Avant la suppression d'un dossier";
  return kind;
}

export function nonEmptyTexts(...texts: Array<string | null | undefined>): string[] {
  return texts.filter((t): t is string => typeof t === 'string' && t.trim() !== '');
}

export function practitionerFullName(profile: BillingProfile): string {
  return nonEmptyTexts(profile.practitioner_first_name, profile.practitioner_name).join(' ');
}

/** Lines of a text, each without a leading bullet, trimmed; blank lines dropped. */
export function textLines(text: string | null | undefined): string[] {
  if (!text) return [];
  return text
    .split(/\r?\n/)
    .map((line) => line.replace(/^\s*[•·*-]\s*/, '').trim())
    .filter((line) => line !== '');
}

/** A lock-out wait: "45 s", "2 min", "2 min 5 s". */
export function formatWait(seconds: number): string {
  if (seconds < 60) return `${seconds} s`;
  const m = Math.floor(seconds / 60);
  const s = seconds % 60;
  return s === 0 ? `${m} min` : `${m} min ${s} s`;
}

// Elision before a vowel or a mute h: "d'Éloïse", "d'Hélène", "de Marie".
const elides = /^[aàâäeéèêëiîïoôöuùûüyÿhæœ]/i;

/** "de" before a name, elided as French writes it. */
export function ofName(name: string): string {
  return elides.test(name.trimStart()) ? `d'${name.trimStart()}` : `de ${name}`;
}

/** The word for a count: the plural form (default: the word and "s") above 1. */
export function plural(n: number, word: string, plural = `${word}s`): string {
  return n > 1 ? plural : word;
}

/** "20 %", "12,50 %", "0,05 %". */
export function formatPercentBp(bp: number): string {
  const whole = Math.trunc(bp / 100);
  const rest = String(Math.abs(bp % 100)).padStart(2, '0');
  return rest === '00' ? `${whole} %` : `${whole},${rest} %`;
}

/** Cents as text to edit: "37500", "60,50". */
export function centsToEditText(cents: number): string {
  const { sign, euros, rest } = splitCents(cents);
  return rest === '00' ? `${sign}${euros}` : `${sign}${euros},${rest}`;
}

// Exact hundredths of a checked decimal text, without binary floating point.
function hundredths(t: string): number {
  const [whole, dec = ''] = t.split('.');
  return Number(whole) * 100 + Number(dec.padEnd(2, '0'));
}

/** "12,5" → 1250; one to three digits with up to two decimals, else null. */
export function parsePercentToBp(text: string): number | null {
  const t = text.trim().replace(',', '.').replace('%', '').trim();
  return /^\d{1,3}(\.\d{1,2})?$/.test(t) ? hundredths(t) : null;
}

/** "37 500" → 3750000; empty → 0; one to seven digits with up to two decimals, else null. */
export function parseEurosToCents(text: string): number | null {
  const t = text.trim().replace(/\s/g, '').replace(',', '.').replace('€', '');
  if (t === '') return 0;
  return /^\d{1,7}(\.\d{1,2})?$/.test(t) ? hundredths(t) : null;
}
