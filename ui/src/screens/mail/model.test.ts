import { describe, expect, it } from 'vitest';
import {
  accountWhileLoading,
  followUpBadge,
  followUpDateLine,
  followUpRows,
  desktopOf,
  modeCards,
  noReminderText,
  notificationsSubtitle,
  reminderDelayOptions,
  reminderDueLabel,
  reminderDueTone,
  reminderLine,
  sendAllFailureText,
  sendableReminders,
  sentCountText,
  sharedAccountText,
  smtpPresetForAddress,
  smtpPresets,
  storedModeLine,
  telHref,
  withAddress,
} from './model';

describe('SMTP presets', () => {
  it('hold eighteen domains, each in one preset only, with the fixed port and security of each provider', () => {
    const domains = smtpPresets.flatMap((p) => p.domains);
    expect(domains).toHaveLength(18);
    expect(new Set(domains).size).toBe(18);
    const shape = Object.fromEntries(smtpPresets.map((p) => [p.provider, [p.domains.length, p.port, p.security]]));
    expect(shape).toEqual({
      Gmail: [2, 587, 'starttls'],
      Outlook: [7, 587, 'starttls'],
      Yahoo: [2, 465, 'ssl'],
      iCloud: [2, 587, 'starttls'],
      Orange: [2, 465, 'ssl'],
      Free: [1, 465, 'ssl'],
      SFR: [1, 465, 'ssl'],
      'La Poste': [1, 465, 'ssl'],
    });
  });

  it.each([
    ['cabinet@gmail.com', 'Gmail'],
    ['  Cabinet@GMAIL.com  ', 'Gmail'],
    ['dr.martin@Hotmail.FR', 'Outlook'],
    ['a@msn.com', 'Outlook'],
    ['a@wanadoo.fr', 'Orange'],
    ['a@laposte.net', 'La Poste'],
    ['a@me.com', 'iCloud'],
    // The domain ends at a second at sign.
    ['a@free.fr@autre.org', 'Free'],
    ['a@sfr.fr.example.org', null],
    ['a@cabinet-osteo.fr', null],
    ['gmail.com', null],
    ['@yahoo.fr', 'Yahoo'],
    ['', null],
  ])('%s → %s', (address, provider) => {
    expect(smtpPresetForAddress(address)?.provider ?? null).toBe(provider);
  });

  it('typing an address fills server, port and security only when its domain has a preset', () => {
    const edited = { ...accountWhileLoading, host: '127.0.0.1', port: '2525', from_name: 'Cabinet' };
    expect(withAddress(edited, 'moi@Yahoo.fr')).toEqual({
      username: 'moi@Yahoo.fr',
      from_name: 'Cabinet',
      host: 'smtp.mail.yahoo.com',
      port: '465',
      security: 'ssl',
    });
    expect(withAddress(edited, 'moi@cabinet.fr')).toEqual({ ...edited, username: 'moi@cabinet.fr' });
    expect(withAddress(edited, 'moi')).toEqual({ ...edited, username: 'moi' });
  });
});

describe('mail mode', () => {
  it.each([
    ['MacIntel', '', 'mac', 'mailto'],
    ['', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'mac', 'mailto'],
    ['Linux x86_64', 'Mozilla/5.0 (X11; Linux x86_64)', 'other', 'mailto'],
    ['Win32', 'Mozilla/5.0 (Windows NT 10.0)', 'windows', 'outlook'],
    [undefined, undefined, 'other', 'mailto'],
  ] as const)('platform %s, agent %s: %s, second card %s', (platform, agent, desktop, second) => {
    expect(desktopOf(platform, agent)).toBe(desktop);
    expect(modeCards(desktop).map((c) => c.mode)).toEqual(['smtp', second]);
  });

  it('names the file manager, not the Finder, on this desktop', () => {
    const card = modeCards('other')[1];
    expect(card.label).toBe('Préparation dans votre messagerie');
    expect(card.help).toContain('gestionnaire de fichiers');
  });

  it.each([
    ['auto', 'Mode actuel : Outlook, sinon la messagerie par défaut. Choisissez l\'une des deux options ci-dessus pour le remplacer.'],
    ['mailto', "Mode actuel : Messagerie par défaut de Windows. Choisissez l'une des deux options ci-dessus pour le remplacer."],
    ['gmail', "Mode actuel : Gmail dans le navigateur. Choisissez l'une des deux options ci-dessus pour le remplacer."],
    ['smtp', null],
    ['outlook', null],
  ] as const)('a stored mode %s under the cards of Windows: %s', (mode, line) => {
    expect(storedModeLine(mode, modeCards('windows'))).toBe(line);
  });

  it.each(['mac', 'other'] as const)('where Outlook does not exist (%s), automatic mode names the default mail program', (desktop) => {
    expect(storedModeLine('auto', modeCards(desktop))).toBe(
      "Mode actuel : votre messagerie par défaut. Choisissez l'une des deux options ci-dessus pour le remplacer.",
    );
  });

  it('on a Mac the default mail program has its card, so no line', () => {
    expect(storedModeLine('mailto', modeCards('mac'))).toBeNull();
    expect(storedModeLine(null, modeCards('windows'))).toBeNull();
  });

  it.each([
    ['', "Le compte d'envoi est celui du cabinet : seul le titulaire peut le modifier."],
    ['cabinet@gmail.com', "Le compte d'envoi est celui du cabinet (cabinet@gmail.com) : seul le titulaire peut le modifier."],
  ])('the shared account for "%s"', (username, text) => {
    expect(sharedAccountText(username)).toBe(text);
  });

  it('offers six delays, singular for one day', () => {
    expect(reminderDelayOptions.map((o) => [o.value, o.label])).toEqual([
      ['1', '1 jour avant le rendez-vous'],
      ['2', '2 jours avant le rendez-vous'],
      ['3', '3 jours avant le rendez-vous'],
      ['4', '4 jours avant le rendez-vous'],
      ['5', '5 jours avant le rendez-vous'],
      ['7', '7 jours avant le rendez-vous'],
    ]);
  });
});

describe('notifications', () => {
  it.each([
    [1, 'Patients à prévenir pour les rendez-vous des 1 prochain jour.', 'Aucun rendez-vous à venir dans les 1 prochain jour, ou tous les patients ont déjà été prévenus.'],
    [2, 'Patients à prévenir pour les rendez-vous des 2 prochains jours.', 'Aucun rendez-vous à venir dans les 2 prochains jours, ou tous les patients ont déjà été prévenus.'],
  ])('a delay of %i day(s)', (days, subtitle, empty) => {
    expect(notificationsSubtitle(days)).toBe(subtitle);
    expect(noReminderText(days)).toBe(empty);
  });

  it.each([
    [-1, "Aujourd'hui", 'warn'],
    [0, "Aujourd'hui", 'warn'],
    [1, 'Demain', 'warn'],
    [2, 'Dans 2 jours', 'neutral'],
    [7, 'Dans 7 jours', 'neutral'],
  ])('a reminder %i day(s) ahead reads %s (%s)', (days, label, tone) => {
    expect(reminderDueLabel(days)).toBe(label);
    expect(reminderDueTone(days)).toBe(tone);
  });

  it.each([
    [{ done: false, days_until: -3 }, 'En retard de 3 jours', 'bad'],
    [{ done: false, days_until: -1 }, 'En retard de 1 jour', 'bad'],
    [{ done: false, days_until: 0 }, "Aujourd'hui", 'warn'],
    [{ done: false, days_until: 1 }, 'Demain', 'warn'],
    [{ done: false, days_until: 3 }, 'Dans 3 jours', 'warn'],
    [{ done: false, days_until: 4 }, 'Dans 4 jours', 'neutral'],
    [{ done: true, days_until: -20 }, 'Fait', 'good'],
  ])('a follow-up %o reads %s (%s)', (row, text, tone) => {
    expect(followUpBadge(row)).toEqual({ text, tone });
  });

  it.each([
    [{ date: '2026-11-19', start_time: '09:30', type_name: 'Suivi', email: 'j@exemple.fr' }, '19 novembre 2026 à 09:30 · Suivi · j@exemple.fr'],
    [{ date: '2026-11-19', start_time: '09:30', type_name: null, email: null }, "19 novembre 2026 à 09:30 · pas d'adresse e-mail dans le dossier"],
  ])('reminder line %#', (row, line) => {
    expect(reminderLine(row)).toBe(line);
  });

  it('sends all only to the reminders that have an address, in list order', () => {
    const list = [{ id: 'a', email: 'a@x.fr' }, { id: 'b', email: null }, { id: 'c', email: '  ' }, { id: 'd', email: 'd@x.fr' }];
    expect(sendableReminders(list).map((r) => r.id)).toEqual(['a', 'd']);
  });

  it.each([
    [0, 'Serveur injoignable.', 'Serveur injoignable.'],
    [1, 'Serveur injoignable.', 'Serveur injoignable. (1 déjà envoyé.)'],
    [2, 'Serveur injoignable.', 'Serveur injoignable. (2 déjà envoyés.)'],
  ])('a send all that stops after %i sent', (sent, message, text) => {
    expect(sendAllFailureText(message, sent)).toBe(text);
  });

  it('counts what went', () => {
    expect(sentCountText(1)).toBe('1 rappel envoyé.');
    expect(sentCountText(3)).toBe('3 rappels envoyés.');
  });

  it('shows to-do follow-ups as received and done ones latest mark first, a missing mark last', () => {
    const list = [
      { id: 'a', done: true, done_at: '2026-11-02 10:00:00' },
      { id: 'b', done: false, done_at: null },
      { id: 'c', done: true, done_at: null },
      { id: 'd', done: true, done_at: '2026-11-10 08:00:00' },
      { id: 'e', done: false, done_at: null },
    ];
    expect(followUpRows(list, 'todo').map((f) => f.id)).toEqual(['b', 'e']);
    expect(followUpRows(list, 'done').map((f) => f.id)).toEqual(['d', 'a', 'c']);
  });

  it('writes the dates of a follow-up and its reason when there is one', () => {
    const row = { follow_up_date: '2026-11-20', consultation_date: '2026-11-06', reason: 'Lombalgie' };
    expect(followUpDateLine(row)).toBe('Suivi prévu le 20 novembre 2026 · consultation du 6 novembre 2026 · Lombalgie');
    expect(followUpDateLine({ ...row, reason: '' })).toBe('Suivi prévu le 20 novembre 2026 · consultation du 6 novembre 2026');
    expect(followUpDateLine({ ...row, reason: null })).toBe('Suivi prévu le 20 novembre 2026 · consultation du 6 novembre 2026');
  });

  it('calls the number without its spaces', () => {
    expect(telHref('06 12\u00a034 56\t78')).toBe('tel:0612345678');
  });
});
