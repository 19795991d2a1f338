// The agenda's layout rules, kept apart from drawing: the week and its label,
// the visible hours, pointer snapping, lanes of overlapping appointments, the
// geometry and texts of a block, and the dialog's form values. One pixel of
// the grid is one minute.
import type { Appointment, AppointmentColour, AppointmentInput, AppointmentType } from '../../commands/types';
import { addDays, frenchMonths, nonEmptyTexts, toMinutes, toTime } from '../../lib/format';
import { appointmentColours, appointmentStatuses } from '../../lib/labels';

/** Minutes since midnight shown by the grid: [start, end). */
export interface HourRange {
  start: number;
  end: number;
}

export const defaultRange: HourRange = { start: 420, end: 1260 };
/** The marker's length when there is no type to place, and a new appointment's duration without type. */
export const defaultDuration = 45;
/** Blocks are never drawn shorter than this many minutes. */
const minBlock = 22;
const snapStep = 15;

type Timed = Pick<Appointment, 'start_time' | 'duration_min'>;

// ---- Week -----------------------------------------------------------------

export const dayAbbreviations = ['lun.', 'mar.', 'mer.', 'jeu.', 'ven.', 'sam.', 'dim.'] as const;

/** The seven dates of the week that starts on `monday`. */
export function weekDates(monday: string): string[] {
  return Array.from({ length: 7 }, (_, i) => addDays(monday, i));
}

const dayOf = (date: string) => Number(date.slice(8, 10));
const monthOf = (date: string) => frenchMonths[Number(date.slice(5, 7)) - 1] ?? '?';

/** "16 au 22 novembre 2026", "30 novembre au 6 décembre 2026", "28 décembre au 3 janvier 2027". */
export function weekLabel(monday: string): string {
  const sunday = addDays(monday, 6);
  const year = sunday.slice(0, 4);
  if (monday.slice(0, 7) === sunday.slice(0, 7)) return `${dayOf(monday)} au ${dayOf(sunday)} ${monthOf(sunday)} ${year}`;
  return `${dayOf(monday)} ${monthOf(monday)} au ${dayOf(sunday)} ${monthOf(sunday)} ${year}`;
}

export const dayNumber = dayOf;

// ---- Hours and pointing -----------------------------------------------------

/** 07:00 to 21:00, widened to whole hours around every appointment of the week, never past midnight. */
export function visibleHours(list: readonly Timed[]): HourRange {
  let { start, end } = defaultRange;
  for (const a of list) {
    const s = toMinutes(a.start_time);
    if (!Number.isFinite(s)) continue;
    start = Math.min(start, Math.floor(s / 60) * 60);
    end = Math.max(end, Math.ceil((s + a.duration_min) / 60) * 60);
  }
  return { start, end: Math.min(end, 1440) };
}

/** The hour labels of the gutter, `top` in pixels from the grid's top; the first is left blank. */
export function hourMarks(range: HourRange): Array<{ top: number; label: string }> {
  const marks = [];
  for (let m = range.start; m < range.end; m += 60) {
    marks.push({ top: m - range.start, label: m === range.start ? '' : toTime(m) });
  }
  return marks;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

/** The minute under a pointer `y` pixels below a column's top: the nearest quarter (a half goes up), kept inside. */
export function snapMinute(y: number, range: HourRange): number {
  const minute = range.start + Math.floor(y / snapStep + 0.5) * snapStep;
  return clamp(minute, range.start, range.end - snapStep);
}

/** A keyboard step of the marker: `delta` minutes, kept inside like the pointer. */
export function stepMinute(minute: number, delta: number, range: HourRange): number {
  return clamp(minute + delta, range.start, range.end - snapStep);
}

/** The start proposed by "Nouveau rendez-vous": the next quarter from now, kept inside the range with 30 minutes to spare. */
export function proposedStart(nowMinute: number, range: HourRange): number {
  return Math.min(Math.max(Math.ceil(nowMinute / snapStep) * snapStep, range.start), range.end - 30);
}

/** The dashed box that shows the room a new appointment of `length` minutes takes at `minute`. */
export function markerBox(minute: number, length: number, range: HourRange): { top: number; height: number; text: string } {
  return {
    top: minute - range.start,
    height: Math.min(length, range.end - minute),
    text: `${toTime(minute)} à ${toTime(Math.min(minute + length, 1440))}`,
  };
}

/** Where today's "now" line stands, or null when now is outside the range. */
export function nowLineTop(nowMinute: number, range: HourRange): number | null {
  return nowMinute >= range.start && nowMinute <= range.end ? nowMinute - range.start : null;
}

// ---- Lanes ----------------------------------------------------------------

export interface Placed<T> {
  appt: T;
  /** 0-based column inside its group. */
  lane: number;
  /** Columns of its group. */
  lanes: number;
}

/**
 * Side-by-side columns for one day. Appointments that overlap, directly or
 * through others, form a group; each takes the lowest lane free at its
 * start, and every member of a group is as wide as the group has lanes.
 */
export function layoutLanes<T extends Timed>(day: readonly T[]): Placed<T>[] {
  const sorted = day
    .map((appt) => ({ appt, s: toMinutes(appt.start_time), d: appt.duration_min }))
    .sort((a, b) => a.s - b.s || b.d - a.d);
  const placed: Placed<T>[] = [];
  let group: Placed<T>[] = [];
  let laneEnds: number[] = [];
  let furthest = -1;
  const close = () => {
    for (const p of group) p.lanes = laneEnds.length;
    group = [];
    laneEnds = [];
  };
  for (const { appt, s, d } of sorted) {
    const e = s + d;
    if (s >= furthest && group.length > 0) close();
    let lane = laneEnds.findIndex((end) => end <= s);
    if (lane < 0) lane = laneEnds.length;
    laneEnds[lane] = e;
    const item = { appt, lane, lanes: 1 };
    group.push(item);
    placed.push(item);
    furthest = Math.max(furthest, e);
  }
  close();
  return placed;
}

// ---- Blocks ---------------------------------------------------------------

/**
 * A block's place in its day column. A block alone in its lane group takes the
 * whole column, which its style gives: `left` and `width` are then null, since
 * a busy week's two hundred blocks each setting them took Chromium's frame
 * a quarter longer.
 */
export function blockBox(p: Placed<Timed>, range: HourRange): { top: number; height: number; left: string | null; width: string | null } {
  const shown = Math.max(p.appt.duration_min, minBlock);
  const shared = p.lanes > 1;
  return {
    top: toMinutes(p.appt.start_time) - range.start + 1,
    height: shown - 2,
    left: shared ? `${(p.lane / p.lanes) * 100}%` : null,
    width: shared ? `calc(${100 / p.lanes}% - 2px)` : null,
  };
}

/** Pixels from a day column's top, [from, to), that the window shows of it. */
export interface Span {
  from: number;
  to: number;
}

/** The part of a day column whose top is `dayTop` pixels from the window's top that a window `height` tall shows. */
export function spanInView(dayTop: number, height: number): Span {
  return { from: Math.max(0, -dayTop), to: height - dayTop };
}

/** Whether a block's box meets the span; every block without one. */
export function meetsSpan(box: { top: number; height: number }, span: Span | null): boolean {
  return span === null || (box.top < span.to && box.top + box.height > span.from);
}

const colourWords = new Set(Object.keys(appointmentColours));

/** The appointment's type when it is in the loaded list. */
export function typeOf(typeId: string | null | undefined, types: readonly AppointmentType[]): AppointmentType | null {
  return (typeId && types.find((t) => t.id === typeId)) || null;
}

/** A type's colour word; petrol without a known type or for a word outside the six. */
export function colourOf(type: Pick<AppointmentType, 'color'> | null): AppointmentColour {
  return type && colourWords.has(type.color) ? type.color : 'petrol';
}

type Shown = Pick<Appointment, 'start_time' | 'duration_min' | 'who' | 'reason' | 'status'>;

/** The texts of a block: its lines (by room) and its accessible name. */
export function blockTexts(a: Shown, type: Pick<AppointmentType, 'name'> | null) {
  const shown = Math.max(a.duration_min, minBlock);
  const detail = nonEmptyTexts(type?.name, a.reason).join(' · ');
  const state = a.status === 'done' || a.status === 'cancelled' ? appointmentStatuses[a.status] : null;
  const first = `${a.start_time} ${a.who}`;
  // Named with everything it shows, or would show were it tall and wide enough.
  const label = ['Rendez-vous ' + first, detail, state?.toLowerCase()].filter((t) => t).join(', ');
  return {
    first,
    time: a.start_time,
    who: a.who,
    initials: initialsOf(a.who),
    second: shown > 34 && detail !== '' ? detail : null,
    third: a.status === 'done' && shown > 46 ? 'Honoré' : null,
    label,
    title: [first, detail, state].filter((t) => t).join('\n'),
  };
}

/** What a block's first line shows: the time and the name, the name alone, or the initials. */
export type BlockForm = 'full' | 'name' | 'initials';

/**
 * The form of a block in a day column `columnWidth` pixels wide shared by
 * `lanes` blocks, `rem` pixels to the rem: under 6.5rem of room the time goes,
 * under 2.75rem the name gives way to its initials. The room is the block's
 * width less its 2 px gap and its 3 px coloured edge. A column not measured
 * yet shows the name alone, which every width begins to show.
 */
export function blockForm(columnWidth: number | null, lanes: number, rem: number): BlockForm {
  if (columnWidth === null) return 'name';
  const room = columnWidth / lanes - 5;
  return room <= 2.75 * rem ? 'initials' : room <= 6.5 * rem ? 'name' : 'full';
}

const oneLine = (text: string) => text.replace(/\s+/g, ' ').trim();

/**
 * A block's drawn text: its first line, then the others each after a line
 * break (the block keeps white space and cuts each line with an ellipsis).
 */
export function blockLines(texts: ReturnType<typeof blockTexts>, form: BlockForm): [string, string] {
  const first = form === 'full' ? `${texts.time} ${texts.who}` : form === 'name' ? texts.who : texts.initials;
  const rest = [texts.second, texts.third].map((line) => (line ? `\n${oneLine(line)}` : '')).join('');
  return [oneLine(first), rest];
}

/** "Jeanne Martin" → "JM": what a block too narrow for a name still shows of it. */
export function initialsOf(who: string): string {
  return who
    .split(/\s+/)
    .filter((w) => w !== '')
    .slice(0, 3)
    .map((w) => [...w][0].toLocaleUpperCase('fr-FR'))
    .join('');
}

// ---- Type to place ----------------------------------------------------------

/** The chosen type while it is in the list, else the first (longest) one, else none. */
export function typeToPlace(types: readonly AppointmentType[], chosen: string | null): AppointmentType | null {
  return typeOf(chosen, types) ?? types[0] ?? null;
}

// ---- Appointment dialog -----------------------------------------------------

export type DialogTarget =
  | { kind: 'new'; date: string; start_time: string; type_id?: string | null }
  | { kind: 'edit'; appt: Appointment };

/** One dialog per target: an edit by its id, a new appointment by its date and time. */
export function targetKey(t: DialogTarget): string {
  return t.kind === 'edit' ? `edit:${t.appt.id}` : `new:${t.date}:${t.start_time}`;
}

export interface ChosenPatient {
  id: string;
  name: string;
}

export interface DialogForm {
  /** The type id, or the empty text for "Sans type". */
  typeId: string;
  duration: string;
  date: string;
  time: string;
  reason: string;
  note: string;
  status: Appointment['status'];
}

export function initialDialog(target: DialogTarget, types: readonly AppointmentType[]): { form: DialogForm; patient: ChosenPatient | null } {
  if (target.kind === 'edit') {
    const a = target.appt;
    return {
      form: {
        typeId: a.type_id ?? '',
        duration: String(a.duration_min),
        date: a.date,
        time: a.start_time,
        reason: a.reason ?? '',
        note: a.note ?? '',
        status: a.status,
      },
      patient: a.patient_id ? { id: a.patient_id, name: a.who } : null,
    };
  }
  const type = typeOf(target.type_id, types) ?? types[0] ?? null;
  return {
    form: {
      typeId: type?.id ?? '',
      duration: String(type?.duration_min ?? defaultDuration),
      date: target.date,
      time: target.start_time,
      reason: '',
      note: '',
      status: 'planned',
    },
    patient: null,
  };
}

export const durationMessage = 'Champ « Durée » : entre 5 et 480 minutes.';

/** The duration typed, when it is a whole number of minutes from 5 to 480; else null. */
export function parseDuration(text: string): number | null {
  const t = text.trim();
  if (t === '') return null;
  const n = Number(t);
  return Number.isInteger(n) && n >= 5 && n <= 480 ? n : null;
}

export function appointmentInput(form: DialogForm, duration: number, patient: ChosenPatient | null, who: string): AppointmentInput {
  return {
    patient_id: patient?.id ?? null,
    who,
    date: form.date,
    start_time: form.time,
    duration_min: duration,
    reason: form.reason,
    note: form.note,
    status: form.status,
    type_id: form.typeId === '' ? null : form.typeId,
  };
}

/** The name the agenda shows for an appointment it may not read. */
export const maskedName = 'Rendez-vous réservé';

/** An appointment of a restricted practitioner, as the titulaire receives it: a fixed name and no patient. */
export function isMasked(a: Pick<Appointment, 'who' | 'patient_id'>): boolean {
  return a.who === maskedName && !a.patient_id;
}

/** The muted detail of a search result: city and birth year, those present. */
export function resultDetail(p: { city?: string | null; date_of_birth?: string | null }): string {
  return nonEmptyTexts(p.city, p.date_of_birth ? p.date_of_birth.slice(0, 4) : null).join(' · ');
}

export const searchResultsShown = 6;

/** The date "Nouveau rendez-vous" proposes: today when it is in the shown week, else its Monday. */
export function proposedDate(today: string, monday: string): string {
  return weekDates(monday).includes(today) ? today : monday;
}

export function minuteOfDay(d: Date): number {
  return d.getHours() * 60 + d.getMinutes();
}
