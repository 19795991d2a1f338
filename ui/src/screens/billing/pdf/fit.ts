// Names and parties are printed whole: a text that does not fit its place
// wraps onto further lines, and only when that is not enough is it drawn
// smaller. No word is ever dropped.
import type { PdfPage } from './page';

export interface Fitted {
  lines: string[];
  /** The font size the lines were wrapped at, in points. */
  size: number;
}

export interface FitRule {
  /** The size to use when the texts fit at it. */
  size: number;
  /** The smallest size tried. */
  min: number;
  /** Lines allowed before the size goes down. */
  maxLines: number;
}

const step = 0.5;

/**
 * The texts wrapped to `width` mm in the page's current font, each from a
 * new line: at `rule.size` when that gives at most `maxLines` lines and no
 * word has to be cut between its characters, else at the largest smaller
 * size (by half points) down to `min` that does. When even `min` is too
 * large, the lines at `min` are all kept, however many. The page is left at
 * the size returned.
 */
export function fitLines(page: PdfPage, texts: readonly string[], width: number, rule: FitRule): Fitted {
  const words = texts.flatMap((t) => t.split(/\s+/)).filter((w) => w !== '');
  let size = rule.size;
  for (;;) {
    page.size(size);
    const lines = texts.flatMap((t) => page.wrap(t, width));
    const whole = words.every((w) => page.width(w) <= width);
    if ((lines.length <= rule.maxLines && whole) || size - step < rule.min) return { lines, size };
    size -= step;
  }
}

/** The distance between baselines at `size`, for a layout that spaces lines `base` mm apart at `baseSize`. */
export const leading = (base: number, baseSize: number, size: number) => (base * size) / baseSize;

/** Draws the lines from the baseline `y` down, `gap` mm apart; returns the last baseline. */
export function drawLines(page: PdfPage, lines: readonly string[], x: number, y: number, gap: number): number {
  lines.forEach((line, k) => page.text(line, x, y + k * gap));
  return y + Math.max(lines.length - 1, 0) * gap;
}

/** Draws a right-aligned text ending at `right`; returns where its left end falls. */
export function rightText(page: PdfPage, text: string, right: number, y: number): number {
  page.text(text, right, y, 'right');
  return right - page.width(text);
}

/** What a header on the left keeps clear of the title column on its right, in mm. */
export const titleGap = 5;
