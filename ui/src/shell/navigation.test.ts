import { describe, expect, it } from 'vitest';
import {
  badgeLabel,
  closingSoonTexts,
  followUpsToDo,
  highlightedEntry,
  visibleMenu,
  visibleSections,
} from './navigation';

describe('menu', () => {
  const ids = (o: Parameters<typeof visibleMenu>[0]) => visibleMenu(o).map((e) => e.id);

  it('drops the notifications entry only when reminders and follow-ups are both off', () => {
    expect(ids({ remindersOn: false, followUpOn: false, accounting: true })).not.toContain('notifications');
    expect(ids({ remindersOn: true, followUpOn: false, accounting: true })).toContain('notifications');
    const withFollowUps = visibleMenu({ remindersOn: false, followUpOn: true, accounting: true });
    expect(withFollowUps.find((e) => e.id === 'notifications')!.label).toBe('Notifications');
    const remindersOnly = visibleMenu({ remindersOn: true, followUpOn: false, accounting: true });
    expect(remindersOnly.find((e) => e.id === 'notifications')!.label).toBe('Rappels de RDV');
  });

  it('shows accounting only when allowed', () => {
    expect(ids({ remindersOn: true, followUpOn: false, accounting: false })).toEqual([
      'patients', 'agenda', 'notifications', 'contacts', 'templates', 'invoices', 'settings', 'manual',
    ]);
  });

  it.each([
    ['patient', 'patients'],
    ['patient-edit', 'patients'],
    ['consultation', 'patients'],
    ['agenda', 'agenda'],
    ['settings', 'settings'],
    ['manual', 'manual'],
  ] as const)('route %s highlights %s', (route, entry) => expect(highlightedEntry(route)).toBe(entry));

  it.each([
    [1, '1 rappel à faire'],
    [2, '2 rappels à faire'],
    [5, '5 rappels à faire'],
  ])('a badge of %i is named %s', (n, name) => expect(badgeLabel(n)).toBe(name));

  it('counts follow-ups not done and due within a week, late ones included', () => {
    const at = (days_until: number, done = false) => ({ days_until, done });
    // Three reminders plus these: 5 when the done one is the one at 8 days, 4 otherwise.
    expect(3 + followUpsToDo([at(3), at(8, true), at(-2)])).toBe(5);
    expect(3 + followUpsToDo([at(3, true), at(8), at(-2)])).toBe(4);
    expect(followUpsToDo([at(7), at(8)])).toBe(1);
  });
});

describe('closing-soon notice', () => {
  const me = 'aaaaaaaa-0000-4000-a000-000000000002';
  it('writes the own profile, another profile, and the delays', () => {
    expect(
      closingSoonTexts(
        [
          { id: me, display_name: 'Léa Roux', end_date: '2026-11-07', days_left: 0 },
          { id: 'x', display_name: 'Marc Petit', end_date: '2026-11-08', days_left: 1 },
          { id: 'y', display_name: 'Ana Sol', end_date: '2026-11-12', days_left: 5 },
        ],
        me,
      ),
    ).toEqual([
      'Votre profil se ferme le 07/11/2026 (ce soir).',
      'Le profil de Marc Petit se ferme le 08/11/2026 (demain soir). Prolongez-le dans Réglages, « Rempla & Collab », si besoin.',
      "Le profil d'Ana Sol se ferme le 12/11/2026 (dans 5 jours). Prolongez-le dans Réglages, « Rempla & Collab », si besoin.",
    ]);
  });
});

describe('settings sections', () => {
  const ids = (p: Parameters<typeof visibleSections>[0]) => visibleSections(p).map((s) => s.id);

  it('shows every section to the titulaire', () => {
    expect(ids({ titulaire: true, accounting: true })).toEqual([
      'cabinet', 'email', 'agenda', 'consultations', 'praticiens', 'apparence', 'maj', 'compta', 'motdepasse',
      'sauvegardes', 'migration',
    ]);
  });

  it('hides the titulaire sections from another profile, and accounting without the right', () => {
    expect(ids({ titulaire: false, accounting: true })).not.toContain('praticiens');
    expect(ids({ titulaire: false, accounting: true })).not.toContain('migration');
    expect(ids({ titulaire: false, accounting: true })).toContain('compta');
    expect(ids({ titulaire: false, accounting: false })).not.toContain('compta');
  });

  it('offers an unknown profile only what every profile sees', () => {
    expect(ids(null)).toEqual(['cabinet', 'email', 'agenda', 'consultations', 'apparence', 'maj', 'motdepasse', 'sauvegardes']);
  });
});
