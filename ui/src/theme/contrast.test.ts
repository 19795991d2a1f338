// The contrast measure the browser tests apply to focus rings, and the ring
// tokens of every palette against the surfaces they are drawn on.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { contrastRatio, focusContrast, hslTriplet, over, parseColour } from '../../e2e/lib/contrast.mjs';
import { palettes } from './palettes';

describe('contrast', () => {
  it.each([
    ['rgb(0, 0, 0)', 'rgb(255, 255, 255)', 21],
    ['rgb(255, 255, 255)', 'rgb(255, 255, 255)', 1],
    ['rgb(119, 119, 119)', 'rgb(255, 255, 255)', 4.48],
    // Translucent: laid over the background first.
    ['rgba(0, 0, 0, 0)', 'rgb(255, 255, 255)', 1],
    ['rgba(0, 0, 0, 0.5)', 'rgb(255, 255, 255)', 3.95],
  ])('%s against %s is %d:1', (a, b, ratio) => {
    expect(contrastRatio(parseColour(a)!, parseColour(b)!)).toBeCloseTo(ratio, 1);
  });

  it('reads the forms the engine writes and refuses others', () => {
    expect(parseColour('rgba(188, 75, 47, 0.3)')).toEqual([188, 75, 47, 0.3]);
    expect(parseColour('rgb(188 75 47 / 30%)')).toEqual([188, 75, 47, 0.3]);
    expect(parseColour('transparent')).toBeNull();
  });

  it('turns palette triplets into colours', () => {
    expect(hslTriplet('0 0% 100%')).toEqual([255, 255, 255, 1]);
    expect(hslTriplet('120 100% 25%').map(Math.round)).toEqual([0, 128, 0, 1]);
    expect(over([0, 0, 0, 0.25], [200, 200, 200, 1])).toEqual([150, 150, 150, 1]);
  });

  it('takes the best solid part of a ring and skips blurred shadows', () => {
    const backgrounds = ['rgba(0, 0, 0, 0)', 'rgb(255, 255, 255)'];
    const soft = { outline: 'rgba(0, 0, 0, 0.2)', shadows: 'rgb(0, 0, 0) 0px 6px 20px 0px', backgrounds };
    expect(focusContrast(soft)).toBeLessThan(2);
    const ringed = { ...soft, shadows: 'rgb(0, 0, 0) 0px 6px 20px 0px, rgb(0, 0, 0) 0px 0px 0px 1px' };
    expect(focusContrast(ringed)).toBeCloseTo(21, 0);
    expect(focusContrast({ outline: null, shadows: 'none', backgrounds })).toBe(0);
  });
});

/** The tokens of each palette, as the stylesheet writes them. */
function paletteTokens(): Map<string, Record<string, string>> {
  const css = readFileSync(resolve(__dirname, '../../styles/palettes.css'), 'utf8');
  const out = new Map<string, Record<string, string>>();
  for (const block of css.matchAll(/\[data-theme='(\w+)'\][^{]*\{([^}]*)\}/g)) {
    const tokens: Record<string, string> = {};
    for (const m of block[2].matchAll(/--([\w-]+):\s*([^;]+);/g)) tokens[m[1]] = m[2].trim();
    out.set(block[1], tokens);
  }
  return out;
}

describe('focus ring tokens', () => {
  const tokens = paletteTokens();

  it.each(palettes.map((p) => p.id))('%s: the rings stand out 3:1 from every surface they are drawn on', (id) => {
    const t = tokens.get(id)!;
    const ratio = (ring: string, surface: string) => contrastRatio(hslTriplet(t[ring]), hslTriplet(t[surface]));
    for (const surface of ['background', 'card', 'band', 'muted']) expect(ratio('ring', surface)).toBeGreaterThanOrEqual(3);
    for (const surface of ['sidebar-background', 'sidebar-item']) {
      expect(ratio('sidebar-ring', surface)).toBeGreaterThanOrEqual(3);
    }
  });
});
