// For the PDF tests: a page that draws as usual and remembers where each text,
// rule and filled box went, so a test can check that nothing runs into
// anything else.
import { PdfPage, type Align, type Family, type Style } from './page';
import { pdfText } from './pdfText';

const mmPerPoint = 25.4 / 72;
// Helvetica's and Times' ascender and descender, as fractions of the size.
const ascent = 0.72;
const descent = 0.21;

export interface Extent {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

export interface DrawnText extends Extent {
  /** As the fonts draw it. */
  text: string;
  size: number;
}

export class RecordingPage extends PdfPage {
  readonly texts: DrawnText[] = [];
  /** Horizontal lines, as thin boxes of their width. */
  readonly rules: Extent[] = [];
  /** Filled boxes (bands, total boxes). */
  readonly fills: Extent[] = [];
  #size = 16;
  #lineWidth = 0.2;

  override font(family: Family, style: Style, size?: number): void {
    super.font(family, style, size);
    if (size !== undefined) this.#size = size;
  }

  override size(points: number): void {
    super.size(points);
    this.#size = points;
  }

  override lineWidth(mm: number): void {
    super.lineWidth(mm);
    this.#lineWidth = mm;
  }

  override text(text: string, x: number, y: number, align: Align = 'left', charSpace = 0): void {
    super.text(text, x, y, align, charSpace);
    if (pdfText(text).trim() === '') return;
    const w = this.width(text) + charSpace * [...text].length;
    const left = align === 'left' ? x : align === 'right' ? x - w : x - w / 2;
    const em = this.#size * mmPerPoint;
    this.texts.push({ text: pdfText(text).replace(/\n/g, ' '), size: this.#size, left, right: left + w, top: y - ascent * em, bottom: y + descent * em });
  }

  override line(x1: number, y1: number, x2: number, y2: number): void {
    super.line(x1, y1, x2, y2);
    if (y1 !== y2) return;
    const half = this.#lineWidth / 2;
    this.rules.push({ left: Math.min(x1, x2), right: Math.max(x1, x2), top: y1 - half, bottom: y1 + half });
  }

  override roundedRect(x: number, y: number, w: number, h: number, r: number, style: 'S' | 'F'): void {
    super.roundedRect(x, y, w, h, r, style);
    if (style === 'F') this.fills.push({ left: x, right: x + w, top: y, bottom: y + h });
  }
}

const across = (a: Extent, b: Extent) => a.left < b.right && b.left < a.right;

/**
 * What runs into what on a recorded page: two texts whose boxes meet, a rule
 * closer than `clearance` mm to a text above or below it, and a text that
 * starts in a filled box but leaves it. Empty when the layout is sound.
 */
export function collisions(page: RecordingPage, clearance = 1): string[] {
  const found: string[] = [];
  const { texts, rules, fills } = page;
  texts.forEach((a, i) => {
    for (const b of texts.slice(i + 1)) {
      if (across(a, b) && a.top < b.bottom && b.top < a.bottom) found.push(`"${a.text}" meets "${b.text}"`);
    }
    for (const r of rules) {
      if (across(a, r) && a.top - clearance < r.bottom && r.top < a.bottom + clearance) {
        found.push(`a rule at ${r.top.toFixed(2)} runs by "${a.text}"`);
      }
    }
    const baseline = a.bottom - descent * a.size * mmPerPoint;
    for (const f of fills) {
      const inside = a.left >= f.left && a.left < f.right && baseline > f.top && baseline < f.bottom;
      if (inside && (a.top < f.top || a.bottom > f.bottom || a.right > f.right)) found.push(`"${a.text}" leaves its box`);
    }
  });
  return found;
}
