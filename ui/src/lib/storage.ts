// The page's own preferences in the web view's local storage. Every access is
// wrapped: a failed read gives the key's default, a failed write is ignored.

export const storageKeys = {
  theme: 'zuvi.theme',
  themeOf: (practitionerId: string) => `zuvi.theme.${practitionerId}`,
  themeLast: 'zuvi.theme.last',
  lockBg: 'zuvi.lockBg',
  lockBgImage: 'zuvi.lockBg.image',
  noteMode: 'zuvi.noteMode',
  followUp: 'zuvi.followUp',
  settingsTab: 'zuvi.settingsTab',
  updateCheck: 'zuvi.updateCheck',
  updateLastDay: 'zuvi.updateLastDay',
  updateDismissed: 'zuvi.updateDismissed',
} as const;

export function readKey(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Writes a value; reports whether it was kept (callers that must tell the user look at it). */
export function writeKey(key: string, value: string): boolean {
  try {
    globalThis.localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeKey(key: string): void {
  try {
    globalThis.localStorage.removeItem(key);
  } catch {
    // Nothing to do: the value stays, which only keeps a preference.
  }
}

export type NoteMode = 'clinical' | 'structured';

export function defaultNoteMode(): NoteMode {
  return readKey(storageKeys.noteMode) === 'structured' ? 'structured' : 'clinical';
}

export function setDefaultNoteMode(mode: NoteMode): void {
  writeKey(storageKeys.noteMode, mode);
}

export function followUpEnabled(): boolean {
  return readKey(storageKeys.followUp) === '1';
}

export function setFollowUpEnabled(enabled: boolean): void {
  writeKey(storageKeys.followUp, enabled ? '1' : '0');
}
