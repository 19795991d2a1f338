import { useEffect, useState } from 'preact/hooks';
import { updateCheck } from '../../commands/api';
import type { UpdateCheck } from '../../commands/types';
import { secondaryButton } from '../../components/structure';
import { readKey, storageKeys, writeKey } from '../../lib/storage';
import { markUpdateChecked, updateCheckDue } from './model';
import { UpdateInstallButton } from './UpdateInstallButton';
import './updates.css';

/** At most once a day, tells about a newer version and offers to install it. */
export function UpdateBanner() {
  const [found, setFound] = useState<UpdateCheck | null>(null);

  useEffect(() => {
    if (!updateCheckDue()) return;
    updateCheck()
      .then((c) => {
        markUpdateChecked();
        if (c.available && c.latest !== readKey(storageKeys.updateDismissed)) setFound(c);
      })
      // A failed automatic check says nothing; the next start asks again.
      .catch(() => undefined);
  }, []);

  if (!found) return null;
  const later = () => {
    writeKey(storageKeys.updateDismissed, found.latest);
    setFound(null);
  };
  // The notes come from the network: shown as text, never as markup.
  return (
    <section role="status" aria-label="Mise à jour disponible" class="update-banner">
      <p>
        <strong>La version {found.latest} est disponible</strong> (vous avez la {found.current}).
        {found.notes && (
          <>
            {' '}
            <span class="muted-text update-notes">{found.notes}</span>
          </>
        )}
      </p>
      <div class="update-banner-actions">
        <UpdateInstallButton onNoUpdate={() => setFound(null)} />
        <button type="button" class={secondaryButton} onClick={later}>
          Plus tard
        </button>
      </div>
    </section>
  );
}
