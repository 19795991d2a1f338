// The lock screens' background: none, the built-in illustration, or the
// user's own picture kept in local storage as a JPEG data URL.
import { readKey, removeKey, storageKeys, writeKey } from '../../lib/storage';

export type LockBackgroundKind = 'none' | 'illustration' | 'custom';

export function readLockImage(): string | null {
  const value = readKey(storageKeys.lockBgImage);
  return value !== null && value.startsWith('data:image/') ? value : null;
}

export function readLockBackground(): LockBackgroundKind {
  const kind = readKey(storageKeys.lockBg);
  if (kind === 'illustration') return 'illustration';
  if (kind === 'custom' && readLockImage() !== null) return 'custom';
  return 'none';
}

export function writeLockBackground(kind: LockBackgroundKind): void {
  writeKey(storageKeys.lockBg, kind);
}

export const imageTooHeavyToKeep =
  'Cette image est trop lourde pour être gardée : choisissez-en une plus légère.';

/** Throws an Error with the French message when the storage is full. */
export function writeLockImage(dataUrl: string): void {
  if (!writeKey(storageKeys.lockBgImage, dataUrl)) throw new Error(imageTooHeavyToKeep);
}

export function removeLockImage(): void {
  removeKey(storageKeys.lockBgImage);
}

export const maxLockImageBytes = 20_971_520;
const longestSide = 1920;

/** The drawn size: scaled down so that the longer side is at most 1920 pixels, never up. */
export function lockImageSize(width: number, height: number): { width: number; height: number } {
  const factor = Math.min(1, longestSide / Math.max(width, height));
  return {
    width: Math.max(1, Math.round(width * factor)),
    height: Math.max(1, Math.round(height * factor)),
  };
}

/** A chosen file as the JPEG data URL to store; rejects with an Error holding the French reason. */
export async function prepareLockImage(file: File): Promise<string> {
  if (!file.type.startsWith('image/')) throw new Error('Choisissez un fichier image (JPEG, PNG, WebP).');
  if (file.size > maxLockImageBytes) throw new Error('Cette image est trop lourde (20 Mo au plus).');
  const url = URL.createObjectURL(file);
  try {
    const image = await new Promise<HTMLImageElement>((resolve, reject) => {
      const img = new Image();
      img.onload = () => resolve(img);
      img.onerror = () => reject(new Error("Cette image n'a pas pu être lue."));
      img.src = url;
    });
    const size = lockImageSize(image.naturalWidth, image.naturalHeight);
    const canvas = document.createElement('canvas');
    canvas.width = size.width;
    canvas.height = size.height;
    const context = canvas.getContext('2d');
    if (!context) throw new Error("Cette image n'a pas pu être préparée.");
    context.drawImage(image, 0, 0, size.width, size.height);
    return canvas.toDataURL('image/jpeg', 0.82);
  } finally {
    URL.revokeObjectURL(url);
  }
}
