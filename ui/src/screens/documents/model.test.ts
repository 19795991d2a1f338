import { describe, expect, it } from 'vitest';
import type { Contact, Template } from '../../commands/types';
import {
  contactBlock,
  contactDetailLine,
  distinctValues,
  documentLine,
  documentTitle,
  filterContacts,
  recommendationMessage,
  recommendRowText,
  selectionText,
  sharedShortcuts,
  templateSections,
} from './model';

const contact = (name: string, patch: Partial<Contact> = {}): Contact => ({ id: name, name, editable: true, ...patch });

describe('documents', () => {
  it('takes the typed title, else the file name without its last extension', () => {
    expect(documentTitle('  Radio  ', 'scan.pdf')).toBe('Radio');
    expect(documentTitle(' ', 'radio.genou.pdf')).toBe('radio.genou');
    expect(documentTitle('', 'photo')).toBe('photo');
    expect(documentTitle('', '.profile')).toBe('.profile');
  });

  it('describes a document by kind, size and the day it was added', () => {
    expect(documentLine({ mime: 'application/pdf', size_bytes: 2048, created_at: '2026-11-07 09:12:00' })).toBe(
      'PDF, 2 Ko, ajouté le 7 novembre 2026',
    );
    expect(documentLine({ mime: 'image/jpeg', size_bytes: 3_250_000, created_at: '2026-01-01 00:00:00' })).toBe(
      'Image, 3,1 Mo, ajouté le 1 janvier 2026',
    );
  });
});

describe('address book', () => {
  it('joins the present details, the postal code with the city', () => {
    expect(contactDetailLine(contact('A'))).toBe('');
    expect(contactDetailLine(contact('A', { postal_code: '69001', city: null }))).toBe('69001');
    expect(
      contactDetailLine(
        contact('A', { specialty: 'Kiné', postal_code: '69001', city: 'Lyon', phone: '04 78', email: 'a@b.fr', note: 'x' }),
      ),
    ).toBe('Kiné · 69001 Lyon · 04 78 · a@b.fr');
  });
});

describe('templates', () => {
  it('groups by category in the usual order and leaves empty categories out', () => {
    const t = (category: string, shortcut: string): Template => ({ id: shortcut, category, shortcut, content: '', editable: true });
    const sections = templateSections([t('advice', 'b'), t('treatment', 'dos'), t('advice', 'a')]);
    expect(sections.map((s) => [s.label, s.templates.map((x) => x.shortcut)])).toEqual([
      ['Traitement effectué', ['dos']],
      ['Conseils donnés', ['b', 'a']],
    ]);
  });

  it('says whose templates share a shortcut, as the open practitioner sees them', () => {
    const t = (id: string, shortcut: string, owner: string | null): Template => ({
      id, category: 'treatment', shortcut, content: '', practitioner_id: owner, editable: true,
    });
    const tail = " En consultation, Tab écrit le premier de la liste ; renommez l'un d'eux pour choisir.";
    const said = (owners: string) => `Le raccourci « dos » est pris par plusieurs modèles de cette catégorie : ${owners}.${tail}`;
    const cases: Array<[Template[], string | null, Array<[string[], string]>]> = [
      [[t('a', 'dos', 'me'), t('b', 'dos', 'p2')], 'me', [[['a', 'b'], said("le vôtre et celui d'un autre praticien")]]],
      [[t('a', 'dos', 'p2'), t('b', 'dos', null), t('c', 'dos', 'me')], 'me', [[['a', 'b', 'c'], said("le vôtre, celui du cabinet et celui d'un autre praticien")]]],
      [[t('a', 'dos', 'p2'), t('b', 'dos', 'p3')], 'me', [[['a', 'b'], said('ceux de 2 autres praticiens')]]],
      [[t('a', 'dos', 'me'), t('b', 'dos', 'p2')], null, [[['a', 'b'], said('ceux de 2 praticiens')]]],
      [[t('a', 'dos', 'me'), t('b', 'cou', 'p2'), t('c', 'dos-bis', 'p2')], 'me', []],
    ];
    for (const [list, active, expected] of cases) {
      expect(sharedShortcuts(list, active).map((x) => [x.ids, x.text])).toEqual(expected);
    }
  });
});

describe('recommendation', () => {
  const book = [
    contact('Dr Durand', { specialty: 'Kinésithérapie', city: 'Lyon' }),
    contact('Centre Exemple', { specialty: 'Podologie', city: 'Écully' }),
    contact('Dr Martin', { specialty: 'Kinésithérapie', city: 'Bron' }),
    contact('Dr Sans Rien'),
  ];

  it('offers the distinct specialties and cities, sorted', () => {
    expect(distinctValues(book, 'specialty')).toEqual(['Kinésithérapie', 'Podologie']);
    expect(distinctValues(book, 'city')).toEqual(['Bron', 'Écully', 'Lyon']);
  });

  it('filters by specialty, city and a text in name, specialty or city whatever its case', () => {
    const names = (f: { specialty?: string; city?: string; search?: string }) =>
      filterContacts(book, { specialty: '', city: '', search: '', ...f }).map((c) => c.name);
    expect(names({})).toHaveLength(4);
    expect(names({ specialty: 'Kinésithérapie' })).toEqual(['Dr Durand', 'Dr Martin']);
    expect(names({ specialty: 'Kinésithérapie', city: 'Bron' })).toEqual(['Dr Martin']);
    expect(names({ search: '  écu ' })).toEqual(['Centre Exemple']);
    expect(names({ search: 'KINÉ' })).toEqual(['Dr Durand', 'Dr Martin']);
  });

  it('finds what looks the same: decomposed accents either side, and full case folding', () => {
    const pasted = [contact('Dr Noe\u0301mie Strauß', { city: 'E\u0301cully' }), contact('Dr Hélène Weiss')];
    const found = (search: string) =>
      filterContacts(pasted, { specialty: '', city: '', search }).map((c) => c.name);
    const cases: Array<[string, string[]]> = [
      ['noémie', ['Dr Noe\u0301mie Strauß']],
      ['ÉCULLY', ['Dr Noe\u0301mie Strauß']],
      ['he\u0301le\u0300ne', ['Dr Hélène Weiss']],
      ['STRAUSS', ['Dr Noe\u0301mie Strauß']],
      ['weiß', ['Dr Hélène Weiss']],
      ['noemie', []],
    ];
    for (const [search, expected] of cases) expect(found(search), search).toEqual(expected);
  });

  it('says what is chosen', () => {
    expect(recommendRowText(book[0])).toBe('Dr Durand · Kinésithérapie · Lyon');
    expect(recommendRowText(book[3])).toBe('Dr Sans Rien');
    const tail = ' La note privée et le RPPS ne sont jamais envoyés.';
    expect(selectionText(0)).toBe(`Cochez un ou plusieurs contacts.${tail}`);
    expect(selectionText(1)).toBe(`1 contact choisi.${tail}`);
    expect(selectionText(2)).toBe(`2 contacts choisis.${tail}`);
  });

  it('writes one contact without first name or signature, never its note or RPPS', () => {
    const centre = contact('Centre Exemple', {
      specialty: 'Kinésithérapie',
      phone: '04 78 00 00 00',
      city: 'Lyon',
      note: 'privé',
      rpps: '10000000001',
    });
    const text = recommendationMessage({ first_name: '' }, [centre], '');
    expect(text).toBe(
      [
        'Bonjour,',
        '',
        'Comme convenu, voici les coordonnées du confrère que je vous recommande :',
        '',
        '• Centre Exemple, Kinésithérapie',
        '  \u{1F4DE} 04 78 00 00 00',
        '  \u{1F4CD} Lyon',
        '',
        "N'hésitez pas à me dire si vous avez la moindre question.",
        '',
        'Bien cordialement,',
        '',
      ].join('\n'),
    );
    expect(text).not.toContain('privé');
    expect(text).not.toContain('10000000001');
  });

  it('writes several contacts separated by one empty line, with the signature', () => {
    const a = contact('Dr A', { email: 'a@b.fr', address_line: '3 rue Neuve', postal_code: '69001', city: 'Lyon' });
    const b = contact('Dr B', { address_line: '1 place', postal_code: '69002' });
    expect(contactBlock(a)).toBe('• Dr A\n  \u2709\uFE0F a@b.fr\n  \u{1F4CD} 3 rue Neuve, 69001 Lyon');
    const text = recommendationMessage({ first_name: 'Jeanne' }, [a, b], 'Anne Martin');
    expect(text.startsWith('Bonjour Jeanne,\n\nComme convenu, voici les coordonnées des confrères')).toBe(true);
    expect(text).toContain(`${contactBlock(a)}\n\n• Dr B\n  \u{1F4CD} 1 place, 69002\n\nN'hésitez`);
    expect(text.endsWith('Bien cordialement,\nAnne Martin')).toBe(true);
  });
});
