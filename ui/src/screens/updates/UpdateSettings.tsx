import { useState } from 'preact/hooks';
import { updateCheck } from '../../commands/api';
import type { UpdateCheck } from '../../commands/types';
import { ErrorLine } from '../../components/fields';
import { HelpPopover } from '../../components/HelpPopover';
import { SectionCard, secondaryButton } from '../../components/structure';
import { setUpdateCheckEnabled, updateCheckEnabled } from './model';
import { UpdateInstallButton } from './UpdateInstallButton';
import './updates.css';

const help =
  'Talvero Zuvi fonctionne sans connexion. Une fois par jour, il consulte un petit fichier public de notre site pour savoir si une nouvelle version existe : seul le numéro de version du logiciel est envoyé, jamais une donnée de vos dossiers. Quand une version est disponible, vous cliquez sur « Mettre à jour » : le logiciel sauvegarde vos dossiers, télécharge la version, vérifie sa signature, l\u2019installe et redémarre. Rien n\u2019est installé sans votre clic, et un fichier qui n\u2019est pas signé par Talvero est refusé.';

/** The settings section "Mises à jour": the daily check and a check on demand. */
export function UpdateSettings() {
  const [enabled, setEnabled] = useState(updateCheckEnabled);
  const [asking, setAsking] = useState(false);
  const [result, setResult] = useState<UpdateCheck | null>(null);
  const [error, setError] = useState<string | null>(null);

  const checkNow = async () => {
    setError(null);
    setResult(null);
    setAsking(true);
    try {
      setResult(await updateCheck());
    } catch {
      setError('Impossible de joindre le site des mises à jour. Vérifiez votre connexion Internet, puis réessayez.');
    } finally {
      setAsking(false);
    }
  };

  return (
    <SectionCard title="Mises à jour">
      <p class="muted-text">
        Comment fonctionnent les mises à jour ? <HelpPopover label="Comment fonctionnent les mises à jour ?" text={help} />
      </p>
      <label class="checkbox-line">
        <input
          type="checkbox"
          checked={enabled}
          onChange={(e) => {
            const on = (e.currentTarget as HTMLInputElement).checked;
            setEnabled(on);
            setUpdateCheckEnabled(on);
          }}
        />
        Prévenir quand une nouvelle version est disponible
      </label>
      <p>
        <button type="button" class={secondaryButton} disabled={asking} onClick={() => void checkNow()}>
          {asking ? 'Vérification…' : 'Rechercher maintenant'}
        </button>
      </p>
      <ErrorLine message={error} />
      {result && !result.available && <p role="status">Vous avez la dernière version ({result.current}).</p>}
      {result && result.available && (
        <div role="status" class="update-found">
          <p>
            <strong>La version {result.latest} est disponible</strong> (vous avez la {result.current}).
          </p>
          <UpdateInstallButton onNoUpdate={() => setResult({ ...result, available: false })} />
        </div>
      )}
    </SectionCard>
  );
}
