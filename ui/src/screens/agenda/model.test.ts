import { describe, expect, it } from 'vitest';
import type { Appointment, AppointmentType } from '../../commands/types';
import {
  blockBox,
  blockForm,
  blockLines,
  blockTexts,
  initialsOf,
  colourOf,
  defaultRange,
  hourMarks,
  initialDialog,
  layoutLanes,
  markerBox,
  meetsSpan,
  nowLineTop,
  parseDuration,
  proposedDate,
  proposedStart,
  snapMinute,
  spanInView,
  stepMinute,
  typeToPlace,
  visibleHours,
  weekDates,
  weekLabel,
} from './model';

const at = (start_time: string, duration_min: number, id = start_time) => ({ id, start_time, duration_min });

const types: AppointmentType[] = [
  { id: 't60', name: 'Première consultation', duration_min: 60, color: 'petrol' },
  { id: 't45', name: 'Suivi', duration_min: 45, color: 'sage' },
];

const appt = (over: Partial<Appointment> = {}): Appointment => ({
  id: 'a1',
  practitioner_id: '00000000-0000-4000-a000-000000000001',
  patient_id: 'p1',
  who: 'Jeanne Martin',
  date: '2026-11-18',
  start_time: '09:00',
  duration_min: 45,
  reason: null,
  note: null,
  status: 'planned',
  type_id: null,
  reminder_sent_at: null,
  created_at: '',
  updated_at: '',
  ...over,
});

describe('week', () => {
  it.each([
    ['2026-11-16', '16 au 22 novembre 2026'],
    ['2026-11-30', '30 novembre au 6 décembre 2026'],
    ['2026-12-28', '28 décembre au 3 janvier 2027'],
    ['2026-03-02', '2 au 8 mars 2026'],
  ])('the week of %s reads %s', (monday, label) => {
    expect(weekLabel(monday)).toBe(label);
  });

  it('runs Monday to Sunday across a month and a year', () => {
    expect(weekDates('2026-12-28')).toEqual([
      '2026-12-28', '2026-12-29', '2026-12-30', '2026-12-31', '2027-01-01', '2027-01-02', '2027-01-03',
    ]);
  });

  it.each([
    ['2026-11-18', '2026-11-16', '2026-11-18'],
    ['2026-11-18', '2026-11-23', '2026-11-23'],
    ['2026-11-22', '2026-11-16', '2026-11-22'],
  ])('a new appointment on %s with the week of %s is proposed on %s', (today, monday, date) => {
    expect(proposedDate(today, monday)).toBe(date);
  });
});

describe('visible hours', () => {
  it.each([
    ['no appointment', [], 420, 1260],
    ['20:30 for 60 minutes', [at('20:30', 60)], 420, 1320],
    ['06:40', [at('06:40', 30)], 360, 1260],
    ['23:30 for 90 minutes', [at('23:30', 90)], 420, 1440],
    ['inside the day', [at('09:15', 45), at('12:00', 480)], 420, 1260],
    ['both ends', [at('05:59', 5), at('21:00', 1)], 300, 1320],
  ])('%s', (_, list, start, end) => {
    expect(visibleHours(list)).toEqual({ start, end });
  });

  it('labels each whole hour but the first', () => {
    const marks = hourMarks({ start: 420, end: 600 });
    expect(marks).toEqual([
      { top: 0, label: '' },
      { top: 60, label: '08:00' },
      { top: 120, label: '09:00' },
    ]);
  });

  it.each([
    [600, 180],
    [419, null],
    [1260, 840],
    [1261, null],
  ])('the now line at minute %s stands at %s', (now, top) => {
    expect(nowLineTop(now, defaultRange)).toBe(top);
  });
});

describe('pointing', () => {
  it.each([
    [0, 420],
    [7.4, 420],
    [7.5, 435], // a half goes up
    [52, 465],
    [-30, 420],
    [839, 1245], // the very bottom: end − 15
    [5000, 1245],
  ])('y = %s px snaps to minute %s', (y, minute) => {
    expect(snapMinute(y, defaultRange)).toBe(minute);
  });

  it('keeps keyboard steps inside the range', () => {
    expect(stepMinute(1245, 15, defaultRange)).toBe(1245);
    expect(stepMinute(420, -60, defaultRange)).toBe(420);
    expect(stepMinute(600, 60, defaultRange)).toBe(660);
  });

  it('draws the marker of a 60-minute type at the bottom 15 px high', () => {
    expect(markerBox(1245, 60, defaultRange)).toEqual({ top: 825, height: 15, text: '20:45 à 21:45' });
    expect(markerBox(1425, 60, { start: 420, end: 1440 }).text).toBe('23:45 à 24:00');
  });

  it.each([
    [1250, 1230], // 20:50 → 20:30
    [370, 420], // 06:10 → 07:00
    [601, 615],
    [600, 600],
  ])('"Nouveau rendez-vous" at minute %s proposes %s', (now, minute) => {
    expect(proposedStart(now, defaultRange)).toBe(minute);
  });
});

describe('lanes', () => {
  const lanesOf = (list: ReturnType<typeof at>[]) =>
    Object.fromEntries(layoutLanes(list).map((p) => [p.appt.id, [p.lane, p.lanes]]));

  it.each([
    {
      name: 'a chain of three overlaps forms one group of two lanes',
      list: [at('09:00', 60), at('09:30', 60), at('10:00', 60)],
      lanes: { '09:00': [0, 2], '09:30': [1, 2], '10:00': [0, 2] },
    },
    {
      name: 'back to back appointments are two groups',
      list: [at('09:45', 45), at('09:00', 45)],
      lanes: { '09:00': [0, 1], '09:45': [0, 1] },
    },
    {
      name: 'at the same start the longer one takes lane 0',
      list: [at('09:00', 30, 'short'), at('09:00', 90, 'long')],
      lanes: { long: [0, 2], short: [1, 2] },
    },
    {
      name: 'three at once, then a freed lane is reused',
      list: [at('09:00', 120, 'a'), at('09:00', 30, 'b'), at('09:10', 30, 'c'), at('09:30', 15, 'd')],
      lanes: { a: [0, 3], b: [1, 3], c: [2, 3], d: [1, 3] },
    },
    {
      name: 'a later appointment after the group ends is full width',
      list: [at('09:00', 60, 'a'), at('09:15', 15, 'b'), at('11:00', 60, 'c')],
      lanes: { a: [0, 2], b: [1, 2], c: [0, 1] },
    },
  ])('$name', ({ list, lanes }) => {
    expect(lanesOf(list)).toEqual(lanes);
  });

  it('places a block by its lane and keeps short ones 20 px high; a block alone leaves its place to its style', () => {
    const [first, second, alone] = layoutLanes([at('09:00', 10), at('09:05', 60), at('11:00', 30)]);
    expect(blockBox(first, defaultRange)).toEqual({ top: 121, height: 20, left: '0%', width: 'calc(50% - 2px)' });
    expect(blockBox(second, defaultRange)).toEqual({ top: 126, height: 58, left: '50%', width: 'calc(50% - 2px)' });
    expect(blockBox(alone, defaultRange)).toEqual({ top: 241, height: 28, left: null, width: null });
  });
});

describe('blocks', () => {
  const suivi = types[1];

  it.each([
    [10, null, null],
    [34, null, null],
    [35, 'Suivi · Lombalgie', null],
    [46, 'Suivi · Lombalgie', null],
    [47, 'Suivi · Lombalgie', 'Honoré'],
  ])('%s minutes, done: second line %s, third line %s', (duration, second, third) => {
    const texts = blockTexts(appt({ duration_min: duration, reason: 'Lombalgie', status: 'done' }), suivi);
    expect([texts.first, texts.second, texts.third]).toEqual(['09:00 Jeanne Martin', second, third]);
  });

  it('leaves absent parts out of the second line', () => {
    expect(blockTexts(appt({ duration_min: 60 }), null).second).toBeNull();
    expect(blockTexts(appt({ duration_min: 60, reason: 'Dos' }), null).second).toBe('Dos');
  });

  it.each([
    // case, appointment, type, accessible name, text on hover
    ['type only', {}, true, 'Rendez-vous 09:00 Jeanne Martin, Suivi', '09:00 Jeanne Martin\nSuivi'],
    [
      'type, reason, done, even when too short to show them',
      { duration_min: 20, reason: 'Lombalgie', status: 'done' },
      true,
      'Rendez-vous 09:00 Jeanne Martin, Suivi · Lombalgie, honoré',
      '09:00 Jeanne Martin\nSuivi · Lombalgie\nHonoré',
    ],
    ['cancelled without type', { status: 'cancelled' }, false, 'Rendez-vous 09:00 Jeanne Martin, annulé', '09:00 Jeanne Martin\nAnnulé'],
    ['planned, nothing else', {}, false, 'Rendez-vous 09:00 Jeanne Martin', '09:00 Jeanne Martin'],
  ] as const)('names a block with what it shows: %s', (_case, patch, typed, label, title) => {
    const texts = blockTexts(appt(patch), typed ? suivi : null);
    expect([texts.label, texts.title]).toEqual([label, title]);
  });

  it.each([
    // column width, lanes, form: the room is the block's width less its gap and edge (5 px), against 6.5rem and 2.75rem
    [120, 1, 'full'],
    [109, 1, 'name'],
    [110, 1, 'full'],
    [218, 2, 'name'],
    [98, 2, 'initials'],
    [99, 2, 'name'],
    [49, 1, 'initials'],
    [null, 3, 'name'],
  ] as const)('a %s px column shared by %s blocks gives each the form %s', (width, lanes, form) => {
    expect(blockForm(width, lanes, 16)).toBe(form);
  });

  it('follows the page\'s rem', () => {
    expect(blockForm(120, 1, 16)).toBe('full');
    expect(blockForm(120, 1, 20)).toBe('name');
  });

  it('draws the first line by form and keeps each line on one line', () => {
    const texts = blockTexts(appt({ duration_min: 60, reason: 'Lombalgie\naiguë', status: 'done', who: 'Jeanne  Martin' }), suivi);
    expect(blockLines(texts, 'full')).toEqual(['09:00 Jeanne Martin', '\nSuivi · Lombalgie aiguë\nHonoré']);
    expect(blockLines(texts, 'name')[0]).toBe('Jeanne Martin');
    expect(blockLines(texts, 'initials')[0]).toBe('JM');
    expect(blockLines(blockTexts(appt({ duration_min: 20 }), suivi), 'full')).toEqual(['09:00 Jeanne Martin', '']);
  });

  it.each([
    // day's top in the window, window height, block top and height, drawn with the first frame
    [300, 800, 0, 45, true],
    [300, 800, 499, 30, true],
    [300, 800, 500, 30, false],
    [-200, 800, 150, 45, false],
    [-200, 800, 160, 45, true],
  ])('a day at %s in a %s px window: a block at %s, %s tall, first: %s', (dayTop, height, top, tall, first) => {
    expect(meetsSpan({ top, height: tall }, spanInView(dayTop, height))).toBe(first);
    expect(meetsSpan({ top, height: tall }, null)).toBe(true);
  });

  it.each([
    ['Jeanne Martin', 'JM'],
    ['  éloïse   de la Tour ', 'ÉDL'],
    ['Rendez-vous réservé', 'RR'],
    ['', ''],
  ])('shortens %j to the initials %j', (who, initials) => {
    expect(initialsOf(who)).toBe(initials);
  });

  it('paints a type by its colour, petrol without a known one', () => {
    expect(colourOf(suivi)).toBe('sage');
    expect(colourOf(null)).toBe('petrol');
    expect(colourOf({ color: 'orange' as never })).toBe('petrol');
  });

  it('places the chosen type while it exists, else the longest', () => {
    expect(typeToPlace(types, 't45')?.id).toBe('t45');
    expect(typeToPlace(types, 'gone')?.id).toBe('t60');
    expect(typeToPlace(types, null)?.id).toBe('t60');
    expect(typeToPlace([], 't45')).toBeNull();
  });
});

describe('appointment dialog', () => {
  it.each([
    ['0', null],
    ['4', null],
    ['481', null],
    ['30.5', null],
    ['', null],
    ['  ', null],
    ['abc', null],
    ['5', 5],
    ['480', 480],
    [' 45 ', 45],
  ])('the duration text "%s" gives %s', (text, value) => {
    expect(parseDuration(text)).toBe(value);
  });

  it('starts a new appointment from the target type, else the first, else none at 45 minutes', () => {
    const target = { kind: 'new' as const, date: '2026-11-18', start_time: '09:15', type_id: 't45' };
    expect(initialDialog(target, types).form).toMatchObject({ typeId: 't45', duration: '45', time: '09:15', status: 'planned' });
    expect(initialDialog({ ...target, type_id: 'gone' }, types).form).toMatchObject({ typeId: 't60', duration: '60' });
    expect(initialDialog(target, []).form).toMatchObject({ typeId: '', duration: '45' });
    expect(initialDialog(target, types).patient).toBeNull();
  });

  it('opens an edit on its own values and patient', () => {
    const a = appt({ type_id: 't45', duration_min: 30, reason: 'Dos', status: 'done' });
    expect(initialDialog({ kind: 'edit', appt: a }, types)).toEqual({
      form: { typeId: 't45', duration: '30', date: '2026-11-18', time: '09:00', reason: 'Dos', note: '', status: 'done' },
      patient: { id: 'p1', name: 'Jeanne Martin' },
    });
    expect(initialDialog({ kind: 'edit', appt: appt({ patient_id: null }) }, types).patient).toBeNull();
  });
});
