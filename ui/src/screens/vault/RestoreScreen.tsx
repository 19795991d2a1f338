import type { BackupEntry } from '../../commands/types';
import { BackupsPanel } from '../backups/BackupsPanel';
import { LockLayout } from './LockLayout';

/** Restoring a backup while the store is closed, from the first-start or unlock screen. */
export function RestoreScreen(props: { back: () => void; restored: (entry: BackupEntry) => void }) {
  return (
    <LockLayout title="Restaurer une sauvegarde">
      <p class="lock-text">
        Choisissez une sauvegarde, puis saisissez le code qui la protégeait. Elle est vérifiée avant d'être installée.
      </p>
      <BackupsPanel mode="restore" onRestored={props.restored} />
      <div>
        <button type="button" class="link-button" onClick={props.back}>
          Retour
        </button>
      </div>
    </LockLayout>
  );
}
