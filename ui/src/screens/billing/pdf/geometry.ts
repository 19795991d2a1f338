// Page and stamp geometry shared by the PDF drawing and the stamp settings,
// kept apart from the PDF library so the settings screen loads without it.

export const pageWidth = 210;
export const pageHeight = 297;

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** Stamp size factor: the scale in percent as a factor, kept between 0.4 and 2.5. */
export function stampFactor(scale: number | null | undefined): number {
  const s = (scale ?? 100) / 100;
  return Math.min(2.5, Math.max(0.4, Number.isFinite(s) ? s : 1));
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/**
 * Where the stamp image goes, in mm, for an image of pw × ph pixels: at the
 * chosen place (centred in its box), or right-aligned on the margin with its
 * bottom on the box's bottom, under the last block drawn.
 */
export function stampImageBox(
  stamp: { x: number | null; y: number | null; scale: number | null },
  pw: number,
  ph: number,
  last: number,
  margin: number,
): Box {
  const s = stampFactor(stamp.scale);
  const bw = Math.min(52 * s, 208);
  const bh = Math.min(30 * s, 295);
  const k = Math.min(bw / pw, bh / ph);
  const w = pw * k;
  const h = ph * k;
  if (stamp.x !== null && stamp.y !== null) {
    const left = clamp((stamp.x / 100) * pageWidth, 0, pageWidth - bw);
    const top = clamp((stamp.y / 100) * pageHeight, 0, pageHeight - bh);
    return { x: left + (bw - w) / 2, y: top + (bh - h) / 2, w, h };
  }
  const top = Math.min(Math.max(last + 14, 190), 278 - bh);
  return { x: pageWidth - margin - w, y: top + bh - h, w, h };
}
