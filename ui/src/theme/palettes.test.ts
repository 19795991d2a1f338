// @vitest-environment happy-dom
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { beforeEach, describe, expect, it } from 'vitest';
import * as p from './palettes';

const collab = 'bbbbbbbb-0000-4000-a000-000000000003';

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute('data-theme');
});

describe('stored palettes', () => {
  it('reads an earlier id as its successor for the titulaire only', () => {
    localStorage.setItem('zuvi.theme', 'terre');
    expect(p.paletteForProfile(p.titulaireId)).toBe('chocolat');
    expect(p.paletteForProfile(collab)).toBe('nuit');
    expect(p.paletteForProfile()).toBe('chocolat');
  });

  it.each([
    ['blue', 'nuit'],
    ['olive', 'olive'],
    ['vin', 'prune'],
    ['toString', 'nuit'],
  ])('a profile key holding %j gives %s', (stored, palette) => {
    localStorage.setItem(`zuvi.theme.${collab}`, stored);
    expect(p.paletteForProfile(collab)).toBe(palette);
  });

  it('an unknown value under the titulaire key falls back to zuvi.theme', () => {
    localStorage.setItem(`zuvi.theme.${p.titulaireId}`, 'blue');
    localStorage.setItem('zuvi.theme', 'petrole');
    expect(p.paletteForProfile(p.titulaireId)).toBe('petrole');
  });

  it('savePalette writes under the profile key, or zuvi.theme without one', () => {
    p.savePalette('olive', collab);
    p.savePalette('prune');
    expect(localStorage.getItem(`zuvi.theme.${collab}`)).toBe('olive');
    expect(localStorage.getItem('zuvi.theme')).toBe('prune');
  });

  it('lastPalette prefers zuvi.theme.last, then zuvi.theme, then nuit', () => {
    expect(p.lastPalette()).toBe('nuit');
    localStorage.setItem('zuvi.theme', 'ardoise');
    expect(p.lastPalette()).toBe('petrole');
    p.saveLastPalette('olive');
    expect(p.lastPalette()).toBe('olive');
  });
});

describe('applyPalette', () => {
  it('sets data-theme for a palette and removes it for nuit', () => {
    p.applyPalette('olive');
    expect(document.documentElement.getAttribute('data-theme')).toBe('olive');
    p.applyPalette('nuit');
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
  });
});

describe('palette stylesheet', () => {
  const css = readFileSync(resolve(__dirname, '../../styles/palettes.css'), 'utf8');
  const blocks = new Map<string, Map<string, string>>();
  for (const m of css.matchAll(/\[data-theme='(\w+)'\]\s*\{([^}]*)\}/g)) {
    blocks.set(m[1], new Map([...m[2].matchAll(/(--[\w-]+):\s*([^;]+);/g)].map((d) => [d[1], d[2].trim()])));
  }

  it('defines every palette of the table', () => {
    expect([...blocks.keys()].sort()).toEqual([...p.paletteIds].sort());
  });

  it.each([...p.paletteIds])('%s keeps the tokens that follow others equal to them', (id) => {
    const t = blocks.get(id)!;
    const same: Array<[string, string]> = [
      ['--card-foreground', '--foreground'], ['--popover-foreground', '--foreground'],
      ['--secondary-foreground', '--foreground'], ['--accent-foreground', '--foreground'],
      ['--shadow-ink', '--foreground'], ['--popover', '--card'], ['--primary-foreground', '--card'],
      ['--field', '--card'], ['--sidebar-accent-foreground', '--card'], ['--ring', '--primary'],
      ['--primary-glow', '--sidebar-primary'], ['--sidebar-ring', '--sidebar-primary'],
      ['--sidebar-primary-foreground', '--sidebar-background'],
    ];
    for (const [a, b] of same) expect(t.get(a), `${id} ${a}`).toBe(t.get(b));
    expect(t.size).toBe(31);
  });
});
