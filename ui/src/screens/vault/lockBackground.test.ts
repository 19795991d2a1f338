// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import * as bg from './lockBackground';

beforeEach(() => localStorage.clear());

describe('lock background', () => {
  it.each([
    [null, null, 'none'],
    ['illustration', null, 'illustration'],
    ['custom', null, 'none'],
    ['custom', 'https://exemple.fr/x.jpg', 'none'],
    ['custom', 'data:image/jpeg;base64,AAAA', 'custom'],
    ['autre', 'data:image/jpeg;base64,AAAA', 'none'],
  ])('zuvi.lockBg %j with image %j is %s', (kind, image, expected) => {
    if (kind) localStorage.setItem('zuvi.lockBg', kind);
    if (image) localStorage.setItem('zuvi.lockBg.image', image);
    expect(bg.readLockBackground()).toBe(expected);
  });

  it('reports a full storage when keeping the image', () => {
    const full = {
      getItem: () => null,
      removeItem: () => undefined,
      setItem: () => {
        throw new DOMException('quota', 'QuotaExceededError');
      },
    };
    vi.stubGlobal('localStorage', full);
    try {
      expect(() => bg.writeLockImage('data:image/jpeg;base64,AAAA')).toThrow(
        'Cette image est trop lourde pour être gardée : choisissez-en une plus légère.',
      );
      expect(() => bg.writeLockBackground('custom')).not.toThrow();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it.each([
    [4000, 3000, 1920, 1440],
    [1000, 800, 1000, 800],
    [3000, 4000, 1440, 1920],
    [10000, 1, 1920, 1],
  ])('an image of %i × %i is drawn at %i × %i', (w, h, ew, eh) => {
    expect(bg.lockImageSize(w, h)).toEqual({ width: ew, height: eh });
  });

  it('refuses a file that is not an image, or heavier than 20 MB', async () => {
    const pdf = new File(['%PDF-'], 'a.pdf', { type: 'application/pdf' });
    await expect(bg.prepareLockImage(pdf)).rejects.toThrow('Choisissez un fichier image (JPEG, PNG, WebP).');
    const heavy = new File(['x'], 'a.jpg', { type: 'image/jpeg' });
    Object.defineProperty(heavy, 'size', { value: 20_971_521 });
    await expect(bg.prepareLockImage(heavy)).rejects.toThrow('Cette image est trop lourde (20 Mo au plus).');
  });
});
