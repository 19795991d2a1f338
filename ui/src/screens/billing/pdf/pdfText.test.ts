import { describe, expect, it } from 'vitest';
import { formatAmount, formatEuros } from '../../../lib/format';
import { isWinAnsi, pdfText } from './pdfText';

const drawable = (text: string) => [...text].every((c) => c === '\n' || isWinAnsi(c));

describe('pdfText', () => {
  it.each([
    ['narrow no-break space', '60,00\u202f€', '60,00 €'],
    ['no-break space', 'M.\u00a0Martin', 'M. Martin'],
    ['thin and figure spaces', '1\u2009000\u2007€', '1 000 €'],
    ['a letter outside WinAnsi', 'Łukasz Nowak', 'Lukasz Nowak'],
    ['decomposed accents are composed', 'e\u0301te\u0301 Noe\u0308l', 'été Noël'],
    ['accents WinAnsi lacks lose their mark', 'Dvořák Ștefan Ősz', 'Dvorák Stefan Osz'],
    ['a stray combining mark', 'q\u0303', 'q'],
    ['ligatures and circled digits', 'ﬁn ①', 'fin 1'],
    ['an emoji with its modifiers and joiners', 'merci 👍🏽 👨‍👩‍👧 🇫🇷!', 'merci   !'],
    ['invisible characters', 'a\u200bb\u00adc\ufeffd\u2060e', 'abcde'],
    ['dashes, minus, primes', '\u2011\u2212\u2032 5\u2033', "--’ 5”"],
    ['numero sign and arrows', '\u2116 3 \u2192 4 \u2264 5', 'N° 3 -> 4 <= 5'],
    ['a script the fonts lack', 'Иван Ωmega', '???? ?mega'],
    ['line breaks kept, tabs as spaces', 'a\r\nb\rc\u2028d\te', 'a\nb\nc\nd e'],
    ['controls and lone surrogates dropped', 'a\u0007b\ud800c', 'abc'],
    ['WinAnsi text unchanged', "N° 12 · l’été « à 60 € » – Œuvre… 20 ‰ ™ Ÿ", "N° 12 · l’été « à 60 € » – Œuvre… 20 ‰ ™ Ÿ"],
  ])('%s', (_case, input, expected) => {
    const out = pdfText(input);
    expect(out).toBe(expected);
    expect(drawable(out)).toBe(true);
  });

  it('gives a drawable text for every character of the basic plane and beyond', () => {
    const bad: string[] = [];
    for (let code = 0; code <= 0x1ffff; code += code < 0x10000 ? 1 : 7) {
      const out = pdfText(String.fromCodePoint(code));
      if (!drawable(out)) bad.push(code.toString(16));
    }
    expect(bad).toEqual([]);
  });

  it.each([
    [6000, '60,00 €'],
    [6050, '60,50 €'],
    [123456, '1234,56 €'],
  ])('keeps the invoice amount %i as %s', (cents, text) => {
    expect(pdfText(formatEuros(cents))).toBe(text);
  });

  it('turns the accounting amount spaces into plain ones', () => {
    expect(pdfText(formatAmount(123456789))).toBe('1 234 567,89 €');
  });
});
