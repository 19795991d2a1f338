// What the update screens decide without the native side: the daily check's
// preferences, the phase texts and the download percentage.
import { updateInstall } from '../../commands/api';
import { readKey, storageKeys, writeKey } from '../../lib/storage';
import { toIsoDate } from '../../lib/format';

export type UpdatePhase = 'check' | 'backup' | 'download' | 'install';

export interface UpdateProgress {
  phase: UpdatePhase;
  downloaded: number;
  total: number | null;
}

export const updatePhaseTexts: Record<UpdatePhase, string> = {
  check: 'Vérification de la mise à jour…',
  backup: 'Sauvegarde de vos dossiers…',
  download: 'Téléchargement…',
  install: 'Installation : le logiciel va redémarrer…',
};

export function updateCheckEnabled(): boolean {
  return readKey(storageKeys.updateCheck) !== '0';
}

export function setUpdateCheckEnabled(enabled: boolean): void {
  writeKey(storageKeys.updateCheck, enabled ? '1' : '0');
}

export function updateCheckDue(day: Date = new Date()): boolean {
  return updateCheckEnabled() && readKey(storageKeys.updateLastDay) !== toIsoDate(day);
}

export function markUpdateChecked(day: Date = new Date()): void {
  writeKey(storageKeys.updateLastDay, toIsoDate(day));
}

/** The whole percentage of a download with a known, non-zero total; null otherwise. */
export function progressPercent(p: UpdateProgress | null): number | null {
  if (!p || p.phase !== 'download' || !p.total) return null;
  return Math.min(100, Math.round((p.downloaded * 100) / p.total));
}

function isProgress(value: unknown): value is UpdateProgress {
  if (typeof value !== 'object' || value === null) return false;
  const v = value as Record<string, unknown>;
  return (
    typeof v.phase === 'string' &&
    v.phase in updatePhaseTexts &&
    typeof v.downloaded === 'number' &&
    (v.total === null || typeof v.total === 'number')
  );
}

/** The installation's answer when the release feed has nothing newer than this version. */
export const noUpdateText = "Aucune mise à jour n'est disponible pour le moment.";

/**
 * Runs `update_install`, passing every "update-progress" event to
 * `onProgress` while the command runs; the subscription ends with the call.
 */
export async function installUpdate(onProgress: (p: UpdateProgress) => void): Promise<void> {
  const listener = (e: Event) => {
    const detail = (e as CustomEvent<{ event?: unknown; payload?: unknown }>).detail;
    if (detail?.event === 'update-progress' && isProgress(detail.payload)) onProgress(detail.payload);
  };
  window.addEventListener('zuvi-event', listener);
  try {
    await updateInstall();
  } finally {
    window.removeEventListener('zuvi-event', listener);
  }
}
