// Colour contrast as WCAG measures it, for colours as the engine computes them
// ("rgb(…)" / "rgba(…)") and as the palettes write them (HSL triplets), and the
// reading of a focused element's ring in the page.

/** "rgb(r, g, b)", "rgba(r, g, b, a)" or their space-separated forms as [r, g, b, a]; null for anything else. */
export function parseColour(text) {
  const m = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)(?:\s*[,/]\s*([\d.]+%?))?\s*\)$/.exec(text.trim());
  if (!m) return null;
  let alpha = m[4] === undefined ? 1 : parseFloat(m[4]);
  if (m[4]?.endsWith('%')) alpha /= 100;
  return [Number(m[1]), Number(m[2]), Number(m[3]), alpha];
}

/** A palette token's "h s% l%" as [r, g, b, 1] (0–255). */
export function hslTriplet(text) {
  const [h, s, l] = text.trim().split(/\s+/).map((part) => parseFloat(part));
  const sat = s / 100;
  const light = l / 100;
  const k = (n) => (n + h / 30) % 12;
  const a = sat * Math.min(light, 1 - light);
  const channel = (n) => 255 * (light - a * Math.max(-1, Math.min(k(n) - 3, 9 - k(n), 1)));
  return [channel(0), channel(8), channel(4), 1];
}

/** `top` laid over the opaque `bottom`. */
export function over(top, bottom) {
  const a = top[3] ?? 1;
  return [0, 1, 2].map((i) => top[i] * a + bottom[i] * (1 - a)).concat(1);
}

function luminance([r, g, b]) {
  const linear = (c) => {
    const s = c / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

/** Contrast ratio (1 to 21) of `colour`, laid over the opaque `background` when translucent, against it. */
export function contrastRatio(colour, background) {
  const a = luminance(over(colour, background));
  const b = luminance(background);
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}

/**
 * Runs in the page (no outside names): the computed ring of the focused
 * element (its outline and box shadows, or those of one of its two nearest
 * ancestors when it draws none itself, as a field inside a focus-within block)
 * and the backgrounds behind it, nearest first. Null when nothing has focus.
 */
export function readFocusStyles() {
  const focused = document.activeElement;
  if (!focused || focused === document.body) return null;
  const ringOf = (el) => {
    const cs = getComputedStyle(el);
    const outline = cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) > 0 ? cs.outlineColor : null;
    return { outline, shadows: cs.boxShadow };
  };
  const drawsRing = (ring) => ring.outline !== null || /\b0px 0px 0px [1-9]/.test(ring.shadows);
  let bearer = focused;
  let ring = ringOf(bearer);
  for (let up = 0; up < 2 && !drawsRing(ring) && bearer.parentElement; up++) {
    bearer = bearer.parentElement;
    ring = ringOf(bearer);
  }
  const backgrounds = [];
  for (let el = bearer.parentElement; el; el = el.parentElement) {
    const colour = getComputedStyle(el).backgroundColor;
    backgrounds.push(colour);
    if (/^rgb\(/.test(colour)) break;
  }
  const name = `${focused.tagName.toLowerCase()}.${focused.className} ${
    focused.getAttribute('aria-label') ?? focused.textContent.trim().slice(0, 30)
  }`;
  return { name, ...ring, backgrounds };
}

/** Splits a computed box-shadow list at its top-level commas. */
function shadowList(text) {
  const out = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    if (text[i] === '(') depth++;
    else if (text[i] === ')') depth--;
    else if (text[i] === ',' && depth === 0) {
      out.push(text.slice(start, i));
      start = i + 1;
    }
  }
  out.push(text.slice(start));
  return out.map((s) => s.trim()).filter((s) => s !== '' && s !== 'none');
}

/**
 * The best contrast among the parts of a ring read by `readFocusStyles`
 * (the outline, and the shadows drawn as solid rings: no offset, no blur),
 * each against the backgrounds behind it laid one over the other; 0 when the
 * element draws no ring.
 */
export function focusContrast(seen) {
  const parts = [];
  if (seen.outline) parts.push(parseColour(seen.outline));
  for (const shadow of shadowList(seen.shadows)) {
    const colour = /rgba?\([^)]*\)/.exec(shadow);
    const lengths = [...shadow.matchAll(/(-?[\d.]+)px/g)].map((m) => Number(m[1]));
    const [x, y, blur, spread] = lengths;
    if (colour && !/inset/.test(shadow) && x === 0 && y === 0 && blur === 0 && spread > 0) {
      parts.push(parseColour(colour[0]));
    }
  }
  let background = [255, 255, 255, 1];
  for (const text of [...seen.backgrounds].reverse()) {
    const colour = parseColour(text);
    if (colour) background = over(colour, background);
  }
  return Math.max(0, ...parts.filter(Boolean).map((c) => contrastRatio(c, background)));
}

/** Presses Tab up to `count` times; each stop's focus indicator against what lies behind it. */
export async function weakFocusRings(page, count) {
  const weak = [];
  await page.evaluate(() => document.activeElement?.blur());
  for (let i = 0; i < count; i++) {
    await page.keyboard.press('Tab');
    const seen = await page.evaluate(readFocusStyles);
    if (!seen) continue;
    const best = focusContrast(seen);
    if (best < 3) weak.push(`${seen.name}: ${best.toFixed(2)}`);
  }
  return weak;
}
