// Fitting a name to its place on the page, measured with the real PDF library.
import { describe, expect, it } from 'vitest';
import { fitLines, type FitRule } from './fit';
import { PdfPage } from './page';

const longName = "Marie-Françoise Geneviève Anne-Sophie de La Rochefoucauld-Montmorency-Laval d'Aigrefeuille";
const band: FitRule = { size: 11, min: 7, maxLines: 3 };

describe('fitLines', () => {
  it.each([
    // case, texts, width (mm), rule, expected lines, expected size
    ['a short name stays on one line at its size', ['Camille Exemple'], 50, band, ['Camille Exemple'], 11],
    [
      'a long name in a wide place only wraps',
      [longName],
      91,
      { size: 10.5, min: 7, maxLines: 4 },
      ['Marie-Françoise Geneviève Anne-Sophie de La', "Rochefoucauld-Montmorency-Laval d'Aigrefeuille"],
      10.5,
    ],
    [
      'several texts each begin a line, mapped to what the fonts draw',
      ['Łukasz Nowak', '3 place Bellecour'],
      91,
      { size: 10.5, min: 7, maxLines: 4 },
      ['Lukasz Nowak', '3 place Bellecour'],
      10.5,
    ],
  ])('%s', (_case, texts, width, rule, lines, size) => {
    const page = new PdfPage();
    page.font('helvetica', 'normal', rule.size);
    expect(fitLines(page, texts, width, rule)).toEqual({ lines, size });
  });

  it('goes smaller for a long name in a narrow cell, keeping every word whole and within the width', () => {
    const page = new PdfPage();
    page.font('helvetica', 'normal', 11);
    const width = 164 / 3 - 4;
    const fitted = fitLines(page, [longName], width, band);
    expect(fitted.size).toBeLessThan(11);
    expect(fitted.size).toBeGreaterThanOrEqual(7);
    expect(fitted.lines.length).toBeLessThanOrEqual(3);
    expect(fitted.lines.join(' ')).toBe(longName);
    // Half a point larger would not have done: the size is the largest that fits.
    page.size(fitted.size + 0.5);
    const larger = page.wrap(longName, width);
    const cut = longName.split(' ').some((w) => page.width(w) > width);
    expect(larger.length > 3 || cut).toBe(true);
    page.size(fitted.size);
    for (const line of fitted.lines) expect(page.width(line)).toBeLessThanOrEqual(width);
  });

  it('keeps every letter of a word wider than its place even at the smallest size', () => {
    const page = new PdfPage();
    page.font('helvetica', 'normal', 11);
    const word = 'Rochefoucauld-Montmorency-Laval-Aigrefeuille';
    const fitted = fitLines(page, [word], 20, { size: 11, min: 7, maxLines: 2 });
    expect(fitted.size).toBe(7);
    expect(fitted.lines.length).toBeGreaterThan(2);
    expect(fitted.lines.join('')).toBe(word);
  });
});
