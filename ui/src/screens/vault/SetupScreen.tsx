import { useRef, useState } from 'preact/hooks';
import { useFocusWhen } from '../../components/focusWhen';
import { codeStrength, vaultConfirmCreate, vaultCreate } from '../../commands/api';
import { toCommandError } from '../../commands/client';
import { LockLayout, LockMessage } from './LockLayout';
import { keyGroups } from './recoveryKey';
import { Form } from '../../components/Form';

export const codesDiffer = 'Les deux codes ne correspondent pas.';

/** First start: choose the opening code, then note the recovery key and confirm. */
export function SetupScreen(props: { done: () => void; restore: () => void }) {
  const [code, setCode] = useState('');
  const [confirm, setConfirm] = useState('');
  const [recoveryKey, setRecoveryKey] = useState<string | null>(null);
  const [noted, setNoted] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const first = useRef<HTMLInputElement>(null);

  // The first field has the focus as the screen opens, as on the unlock screen.
  useFocusWhen(first);

  const create = async (e: Event) => {
    e.preventDefault();
    setError(null);
    if (code !== confirm) {
      setError(codesDiffer);
      return;
    }
    setBusy(true);
    try {
      await codeStrength(code);
      const key = await vaultCreate(code);
      setCode('');
      setConfirm('');
      setRecoveryKey(key);
    } catch (failure) {
      setError(toCommandError(failure).message);
    } finally {
      setBusy(false);
    }
  };

  const carryOn = async () => {
    setError(null);
    setBusy(true);
    try {
      await vaultConfirmCreate();
      props.done();
    } catch (failure) {
      setError(toCommandError(failure).message);
      setBusy(false);
    }
  };

  if (recoveryKey !== null) {
    return (
      <LockLayout title="Votre clé de secours">
        <p class="lock-text">
          Cette clé est la <strong>seule</strong> façon de retrouver vos dossiers si vous oubliez votre code. Elle ne
          sera plus jamais affichée. Imprimez-la ou notez-la, et rangez-la ailleurs que sur cet ordinateur. Rien n'est
          enregistré tant que vous n'avez pas cliqué sur « Continuer ».
        </p>
        <p class="lock-key" data-testid="recovery-key">
          {keyGroups(recoveryKey).map((group, i) => (
            <span key={i} class="lock-key-group">
              {group}
            </span>
          ))}
        </p>
        <div>
          <button type="button" class="link-button" onClick={() => window.print()}>
            Imprimer
          </button>
        </div>
        <label class="lock-check">
          <input type="checkbox" checked={noted} onChange={(e) => setNoted(e.currentTarget.checked)} />
          <span>J'ai noté ma clé de secours dans un endroit sûr</span>
        </label>
        <LockMessage text={error} />
        <button type="button" class="lock-button" disabled={!noted || busy} onClick={carryOn}>
          Continuer
        </button>
      </LockLayout>
    );
  }

  return (
    <LockLayout title="Protégez vos dossiers">
      <p class="lock-text">
        Choisissez un code d'ouverture d'au moins 8 caractères. Une phrase de plusieurs mots est encore plus sûre. Sans
        ce code ni la clé de secours, les dossiers sont définitivement illisibles.
      </p>
      <Form draft={null} onSubmit={create}>
        <label class="lock-label">
          Code d'ouverture
          <input
            ref={first}
            class="lock-input"
            type="password"
            autoComplete="new-password"
            value={code}
            onInput={(e) => setCode(e.currentTarget.value)}
          />
        </label>
        <label class="lock-label">
          Confirmer le code
          <input
            class="lock-input"
            type="password"
            autoComplete="new-password"
            value={confirm}
            onInput={(e) => setConfirm(e.currentTarget.value)}
          />
        </label>
        <LockMessage text={error} />
        <button type="submit" class="lock-button" disabled={busy}>
          Créer mon coffre
        </button>
      </Form>
      <div>
        <button type="button" class="link-button" onClick={props.restore}>
          J'ai déjà une sauvegarde
        </button>
      </div>
    </LockLayout>
  );
}
