import { useState } from 'preact/hooks';
import { updateOpenPage } from '../../commands/api';
import { toCommandError } from '../../commands/client';
import { primaryButton, linkButton } from '../../components/structure';
import { installUpdate, noUpdateText, progressPercent, updatePhaseTexts, type UpdateProgress } from './model';

/**
 * Runs the installation and follows its progress; offers the download page after a failure.
 * `onNoUpdate`: the feed has nothing newer after all, so what announced a version must stop saying so.
 */
export function UpdateInstallButton(props: { onNoUpdate?: () => void }) {
  const [progress, setProgress] = useState<UpdateProgress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const running = progress !== null;
  const percent = progressPercent(progress);

  const run = async () => {
    setError(null);
    setProgress({ phase: 'check', downloaded: 0, total: null });
    try {
      await installUpdate(setProgress);
      // The native side has started the installer and the program ends.
    } catch (failure) {
      const message = failure == null ? '' : toCommandError(failure).message;
      if (message === noUpdateText && props.onNoUpdate) {
        setProgress(null);
        props.onNoUpdate();
        return;
      }
      setError(message || 'La mise à jour a échoué.');
      setProgress(null);
    }
  };

  return (
    <div class="update-install">
      <button type="button" class={primaryButton} disabled={running} onClick={() => void run()}>
        {running ? 'Mise à jour en cours…' : error ? 'Réessayer' : 'Mettre à jour'}
      </button>
      {progress && (
        <p role="status" class="update-progress">
          {updatePhaseTexts[progress.phase]}
          {percent !== null && ` ${percent} %`}
        </p>
      )}
      {percent !== null && (
        <progress max={100} value={percent} aria-label="Téléchargement de la mise à jour" />
      )}
      {error && (
        <p role="alert" class="error-line">
          {error}{' '}
          <button type="button" class={linkButton} onClick={() => void updateOpenPage().catch(() => undefined)}>
            Télécharger à la main
          </button>
        </p>
      )}
    </div>
  );
}
