import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import * as f from './format';

const NNBSP = '\u202f';
const NBSP = '\u00a0';

describe('money', () => {
  it.each([
    [0, `0,00${NBSP}€`],
    [5, `0,05${NBSP}€`],
    [6000, `60,00${NBSP}€`],
    [6050, `60,50${NBSP}€`],
    [123456, `1234,56${NBSP}€`],
    [100000000, `1000000,00${NBSP}€`],
    // A fee remainder can be negative.
    [-50, `-0,50${NBSP}€`],
    [-36000, `-360,00${NBSP}€`],
  ])('formatEuros(%i) = %s', (cents, text) => expect(f.formatEuros(cents)).toBe(text));

  it.each([
    [0, `0,00${NBSP}€`],
    [5, `0,05${NBSP}€`],
    [99999, `999,99${NBSP}€`],
    [100000, `1${NNBSP}000,00${NBSP}€`],
    [-123456, `-1${NNBSP}234,56${NBSP}€`],
    [123456789, `1${NNBSP}234${NNBSP}567,89${NBSP}€`],
    [-5, `-0,05${NBSP}€`],
  ])('formatAmount(%i) = %j', (cents, text) => expect(f.formatAmount(cents)).toBe(text));

  it.each([
    ['37 500', 3750000],
    ['60,5', 6050],
    ['60,50 €', 6050],
    ['1,005', null],
    ['', 0],
    ['  ', 0],
    ['12345678', null],
    ['9999999,99', 999999999],
    ['-5', null],
    ['abc', null],
    ['4.1', 410],
  ])('parseEurosToCents(%j) = %j', (text, cents) => expect(f.parseEurosToCents(text)).toBe(cents));

  it.each([
    [3750000, '37500'],
    [6050, '60,50'],
    [5, '0,05'],
    [0, '0'],
  ])('centsToEditText(%i) = %s', (cents, text) => expect(f.centsToEditText(cents)).toBe(text));
});

describe('percentages', () => {
  it.each([
    [2000, '20 %'],
    [1250, '12,50 %'],
    [5, '0,05 %'],
    [0, '0 %'],
    [10000, '100 %'],
  ])('formatPercentBp(%i) = %s', (bp, text) => expect(f.formatPercentBp(bp)).toBe(text));

  it.each([
    ['12,5', 1250],
    ['100', 10000],
    ['20 %', 2000],
    [' 0,07 ', 7],
    ['4.35', 435],
    ['1000', null],
    ['', null],
    ['12,345', null],
    ['douze', null],
  ])('parsePercentToBp(%j) = %j', (text, bp) => expect(f.parsePercentToBp(text)).toBe(bp));
});

describe('dates', () => {
  it.each([
    ['2026-11-07', '7 novembre 2026'],
    ['2026-02-03', '3 février 2026'],
    ['2026-08-15', '15 août 2026'],
    ['2026-12-31', '31 décembre 2026'],
    ['2026-13-01', '1 ? 2026'],
    ['03/02/2026', '03/02/2026'],
    ['', ''],
  ])('formatLongDate(%j) = %j', (text, long) => expect(f.formatLongDate(text)).toBe(long));

  it('formatDayMonthYear writes day/month/year with slashes', () => {
    expect(f.formatDayMonthYear('2026-11-07')).toBe('07/11/2026');
    expect(f.formatDayMonthYear('bientôt')).toBe('bientôt');
  });

  // A date as typed in a date field: day first, the year whole; null is "not a date".
  it.each([
    ['02041980', '1980-04-02'],
    ['02/04/1980', '1980-04-02'],
    ['2/4/1980', '1980-04-02'],
    ['2.4.1980', '1980-04-02'],
    ['2-4-1980', '1980-04-02'],
    [' 02 04 1980 ', '1980-04-02'],
    ['1980-04-02', '1980-04-02'],
    ['29/02/2024', '2024-02-29'],
    ['31/12/2200', '2200-12-31'],
    ['01/01/1850', '1850-01-01'],
    ['', ''],
    ['   ', ''],
    // Not a day of the calendar, or not the whole of one.
    ['29/02/2026', null],
    ['31/04/2026', null],
    ['00/04/1980', null],
    ['02/13/1980', null],
    ['0204', null],
    ['020480', null],
    ['02/04/80', null],
    ['02/04/198', null],
    ['0204198', null],
    ['020419801', null],
    ['1980-4-2', null],
    ['1980-04-2', null],
    ['31/12/1849', null],
    ['01/01/2201', null],
    ['02/04/1980 10:00', null],
    ['le 2 avril', null],
  ])('parseTypedDate(%j) = %j', (text, iso) => expect(f.parseTypedDate(text)).toBe(iso));

  // A time as typed in a time field; null is "not a time".
  it.each([
    ['1130', '11:30'],
    ['0945', '09:45'],
    ['930', '09:30'],
    ['11:30', '11:30'],
    ['9:05', '09:05'],
    ['11h30', '11:30'],
    ['11H30', '11:30'],
    ['9 h 30', '09:30'],
    ['9h', '09:00'],
    ['9', '09:00'],
    ['14', '14:00'],
    ['11.30', '11:30'],
    ['0000', '00:00'],
    ['23:59', '23:59'],
    [' 08:15 ', '08:15'],
    ['', ''],
    ['  ', ''],
    ['2400', null],
    ['24h', null],
    ['1160', null],
    ['9:5', null],
    ['9h5', null],
    ['11:', null],
    ['11:300', null],
    ['11300', null],
    ['-930', null],
    ['onze heures', null],
    ['11:30:00', null],
  ])('parseTypedTime(%j) = %j', (text, time) => expect(f.parseTypedTime(text)).toBe(time));

  it.each([
    ['2026-01-31', { months: 1 }, '2026-02-28'],
    ['2024-01-31', { months: 1 }, '2024-02-29'],
    ['2026-12-20', { days: 14 }, '2027-01-03'],
    ['2026-11-30', { months: 3 }, '2027-02-28'],
    ['2026-03-29', { days: 7 }, '2026-04-05'],
    ['2026-01-31', { months: 1, days: 1 }, '2026-03-01'],
    ['2026-03-15', {}, '2026-03-15'],
    ['pas une date', { days: 3 }, 'pas une date'],
  ])('addToDate(%s, %j) = %s', (text, delay, out) => expect(f.addToDate(text, delay)).toBe(out));

  it.each([
    ['2026-03-01', -1, '2026-02-28'],
    ['2024-03-01', -1, '2024-02-29'],
    ['2026-10-24', 2, '2026-10-26'],
  ])('addDays(%s, %i) = %s', (text, n, out) => expect(f.addDays(text, n)).toBe(out));

  it.each([
    ['2026-11-09', '2026-11-09'], // Monday
    ['2026-11-15', '2026-11-09'], // Sunday
    ['2026-11-12', '2026-11-09'],
    ['2027-01-01', '2026-12-28'],
  ])('weekStart(%s) = %s', (text, monday) => expect(f.weekStart(text)).toBe(monday));

  it.each([
    ['2000-03-15', '2026-03-14', 25],
    ['2000-03-15', '2026-03-15', 26],
    ['2000-02-29', '2026-02-28', 25],
    ['2026-03-16', '2026-03-15', null],
    ['15/03/2000', '2026-03-15', null],
  ])('ageInYears(%s, %s) = %j', (birth, today, age) => expect(f.ageInYears(birth, today)).toBe(age));

  it('toIsoDate writes a local date on two-digit month and day', () => {
    expect(f.toIsoDate(new Date(2026, 0, 5, 23, 59))).toBe('2026-01-05');
  });

  it('converts times and minutes both ways', () => {
    expect(f.toMinutes('09:30')).toBe(570);
    expect(f.toTime(570)).toBe('09:30');
    expect(f.toTime(0)).toBe('00:00');
  });
});

describe('sizes, backups and texts', () => {
  it.each([
    [0, '0 o'],
    [1023, '1023 o'],
    [1024, '1 Ko'],
    [1535, '1 Ko'],
    [1048575, '1024 Ko'],
    [1048576, '1,0 Mo'],
    [2621440, '2,5 Mo'],
  ])('formatFileSize(%i) = %s', (bytes, text) => expect(f.formatFileSize(bytes)).toBe(text));

  it('formatBackupStamp writes the long date and the hour', () => {
    expect(f.formatBackupStamp({ date: '2026-11-07', time: '143005' })).toBe('7 novembre 2026, 14 h 30');
    expect(f.formatBackupStamp({ date: '2026-01-02', time: '080000' })).toBe('2 janvier 2026, 08 h 00');
  });

  it.each([
    ['quotidienne', 'Automatique (quotidienne)'],
    ['manuelle', 'Manuelle'],
    ['avant-migration-35-36', 'Avant une mise à jour des données'],
    ['avant-restauration', 'Avant une restauration'],
    ['avant-suppression', "Avant la suppression d'un dossier"],
    ['autre-chose', 'autre-chose'],
  ])('backupKindLabel(%s)', (kind, label) => expect(f.backupKindLabel(kind)).toBe(label));

  it('practitionerFullName joins the present names', () => {
    expect(f.practitionerFullName({ practitioner_first_name: 'Anne', practitioner_name: 'Martin' })).toBe('Anne Martin');
    expect(f.practitionerFullName({ practitioner_first_name: '  ', practitioner_name: 'Martin' })).toBe('Martin');
    expect(f.practitionerFullName({})).toBe('');
  });

  it('textLines drops bullets and blank lines', () => {
    expect(f.textLines('• Marcher\r\n\n  - Boire de l\'eau \n*Dormir\n · Étirer\n   ')).toEqual([
      'Marcher',
      "Boire de l'eau",
      'Dormir',
      'Étirer',
    ]);
    expect(f.textLines(null)).toEqual([]);
  });

  it.each([
    [59, '59 s'],
    [45, '45 s'],
    [60, '1 min'],
    [120, '2 min'],
    [125, '2 min 5 s'],
    [3600, '60 min'],
  ])('formatWait(%i) = %s', (s, text) => expect(f.formatWait(s)).toBe(text));

  it.each([
    [0, 'rappel'],
    [1, 'rappel'],
    [2, 'rappels'],
  ])('plural(%i) = %s', (n, word) => expect(f.plural(n, 'rappel')).toBe(word));
});

describe('stored UTC times in local time', () => {
  const zone = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = 'Europe/Paris';
  });
  afterAll(() => {
    process.env.TZ = zone;
  });

  it.each([
    // Winter (UTC+1) and summer (UTC+2), and a UTC evening that is already the next local day.
    ['2026-11-07 08:56:10', { date: '2026-11-07', time: '09:56' }],
    ['2026-07-14 08:56:10', { date: '2026-07-14', time: '10:56' }],
    ['2026-12-31 23:30:00', { date: '2027-01-01', time: '00:30' }],
    ['2026-03-29T00:59:59', { date: '2026-03-29', time: '01:59' }],
    ['2026-03-29 01:00:00', { date: '2026-03-29', time: '03:00' }],
  ])('utcToLocal(%s)', (text, local) => expect(f.utcToLocal(text)).toEqual(local));

  it.each(['', '2026-11-07', 'hier', '2026-13-45 99:99'])('leaves %j alone', (text) =>
    expect(f.utcToLocal(text)).toBeNull(),
  );
});

describe('"de" before a name', () => {
  it.each([
    ['Éloïse', "d'Éloïse"],
    ['Anne Martin', "d'Anne Martin"],
    ['Hélène', "d'Hélène"],
    ['Yves', "d'Yves"],
    ['Œdipe', "d'Œdipe"],
    ['Marie', 'de Marie'],
    ['Léa Roux', 'de Léa Roux'],
  ])('%s', (name, text) => expect(f.ofName(name)).toBe(text));
});
