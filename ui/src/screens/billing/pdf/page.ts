// The drawing surface the invoice layouts receive: one A4 page in millimetres
// with only the operations they use. Texts reach jsPDF through `pdfText`
// alone, so no layout can draw or measure a text the fonts would garble.
import { jsPDF } from 'jspdf';
import { pdfText } from './pdfText';

export type Rgb = readonly [number, number, number];
export type Family = 'helvetica' | 'times';
export type Style = 'normal' | 'bold' | 'italic';
export type Align = 'left' | 'right' | 'center';

/** One line of text: a text drawn in one call has no line break. */
const oneLine = (text: string) => pdfText(text).replace(/\n/g, ' ');

export class PdfPage {
  readonly #doc: jsPDF;

  constructor() {
    this.#doc = new jsPDF({ orientation: 'portrait', unit: 'mm', format: 'a4', compress: false });
    this.#doc.setLineWidth(0.2);
  }

  font(family: Family, style: Style, size?: number): void {
    this.#doc.setFont(family, style);
    if (size !== undefined) this.#doc.setFontSize(size);
  }

  size(points: number): void {
    this.#doc.setFontSize(points);
  }

  textColor(c: Rgb): void {
    this.#doc.setTextColor(c[0], c[1], c[2]);
  }

  drawColor(c: Rgb): void {
    this.#doc.setDrawColor(c[0], c[1], c[2]);
  }

  fillColor(c: Rgb): void {
    this.#doc.setFillColor(c[0], c[1], c[2]);
  }

  lineWidth(mm: number): void {
    this.#doc.setLineWidth(mm);
  }

  /** A text at a baseline; `align` says whether x is its left end, right end or middle. */
  text(text: string, x: number, y: number, align: Align = 'left', charSpace = 0): void {
    const line = oneLine(text);
    if (line === '') return;
    this.#doc.text(line, x, y, { align, ...(charSpace ? { charSpace } : {}) });
  }

  width(text: string): number {
    return this.#doc.getTextWidth(oneLine(text));
  }

  /** The library's split to a width in the current font: at line breaks, then word by word. */
  wrap(text: string, width: number): string[] {
    const mapped = pdfText(text);
    if (mapped.trim() === '') return [];
    return this.#doc.splitTextToSize(mapped, width) as string[];
  }

  line(x1: number, y1: number, x2: number, y2: number): void {
    this.#doc.line(x1, y1, x2, y2);
  }

  rect(x: number, y: number, w: number, h: number, style: 'S' | 'F'): void {
    this.#doc.rect(x, y, w, h, style);
  }

  roundedRect(x: number, y: number, w: number, h: number, r: number, style: 'S' | 'F'): void {
    this.#doc.roundedRect(x, y, w, h, r, r, style);
  }

  circle(cx: number, cy: number, r: number, style: 'S' | 'F'): void {
    this.#doc.circle(cx, cy, r, style);
  }

  /** Pixel size of an image given as a data URL. */
  imageSize(dataUrl: string): { width: number; height: number } {
    const p = this.#doc.getImageProperties(dataUrl);
    return { width: p.width, height: p.height };
  }

  image(dataUrl: string, format: 'PNG' | 'JPEG', x: number, y: number, w: number, h: number): void {
    this.#doc.addImage(dataUrl, format, x, y, w, h);
  }

  bytes(): Uint8Array {
    return new Uint8Array(this.#doc.output('arraybuffer'));
  }
}
