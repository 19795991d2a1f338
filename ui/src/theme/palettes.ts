// The six palettes, each profile's choice on this computer, and the palette the
// lock screens wear (the one applied last).
import { readKey, storageKeys, writeKey } from '../lib/storage';

export const paletteIds = ['foret', 'chocolat', 'petrole', 'prune', 'olive', 'nuit'] as const;
export type Palette = (typeof paletteIds)[number];

export const palettes: ReadonlyArray<{ id: Palette; label: string; description: string }> = [
  {
    id: 'foret',
    label: 'Forêt et corail',
    description: 'Vert forêt presque noir et corail : un menu profond, des boutons terracotta.',
  },
  {
    id: 'chocolat',
    label: 'Terracotta et chocolat',
    description: 'Brun chocolat et pêche : un menu chaleureux, des boutons terracotta.',
  },
  {
    id: 'petrole',
    label: 'Bleu pétrole et cuivre',
    description: 'Bleu pétrole profond et cuivre : un menu marin, des boutons cuivrés.',
  },
  {
    id: 'prune',
    label: 'Prune et rose poudré',
    description: 'Prune sombre et rose poudré : un menu profond, des boutons rose bois.',
  },
  { id: 'olive', label: 'Olive et caramel', description: 'Vert olive foncé et caramel : un menu mat, des boutons ambrés.' },
  { id: 'nuit', label: 'Bleu nuit et corail', description: 'Bleu nuit et corail : un menu profond, des boutons corail soutenu.' },
];

export const defaultPalette: Palette = 'nuit';
export const titulaireId = '00000000-0000-4000-a000-000000000001';

// Ids of earlier versions and the palettes that replaced them.
const successors: Record<string, Palette> = {
  sauge: 'foret',
  terre: 'chocolat',
  ardoise: 'petrole',
  vin: 'prune',
  lime: 'olive',
  corail: 'nuit',
};

export function isPalette(value: unknown): value is Palette {
  return typeof value === 'string' && (paletteIds as readonly string[]).includes(value);
}

export function readPalette(key: string): Palette | null {
  const value = readKey(key);
  if (value === null) return null;
  if (isPalette(value)) return value;
  return Object.hasOwn(successors, value) ? successors[value] : null;
}

export function paletteForProfile(profileId?: string | null): Palette {
  if (profileId) {
    const own = readPalette(storageKeys.themeOf(profileId));
    if (own) return own;
    if (profileId === titulaireId) return readPalette(storageKeys.theme) ?? defaultPalette;
    return defaultPalette;
  }
  return readPalette(storageKeys.theme) ?? defaultPalette;
}

export function savePalette(palette: Palette, profileId?: string | null): void {
  writeKey(profileId ? storageKeys.themeOf(profileId) : storageKeys.theme, palette);
}

export function lastPalette(): Palette {
  return readPalette(storageKeys.themeLast) ?? readPalette(storageKeys.theme) ?? defaultPalette;
}

export function saveLastPalette(palette: Palette): void {
  writeKey(storageKeys.themeLast, palette);
}

export function applyPalette(palette: Palette): void {
  const root = document.documentElement;
  if (palette === defaultPalette) root.removeAttribute('data-theme');
  else root.setAttribute('data-theme', palette);
}
