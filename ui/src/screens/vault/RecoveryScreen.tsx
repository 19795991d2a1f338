import { useRef, useState } from 'preact/hooks';
import { useFocusWhen } from '../../components/focusWhen';
import { codeStrength, vaultUnlockRecovery } from '../../commands/api';
import { toCommandError } from '../../commands/client';
import { LockLayout, LockMessage } from './LockLayout';
import { codesDiffer } from './SetupScreen';
import { Form } from '../../components/Form';

export function RecoveryScreen(props: { unlocked: () => void; back: () => void }) {
  const [key, setKey] = useState('');
  const [code, setCode] = useState('');
  const [confirm, setConfirm] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const first = useRef<HTMLInputElement>(null);

  useFocusWhen(first);

  const submit = async (e: Event) => {
    e.preventDefault();
    setError(null);
    if (code !== confirm) {
      setError(codesDiffer);
      return;
    }
    setBusy(true);
    try {
      await codeStrength(code);
      await vaultUnlockRecovery(key, code);
      setKey('');
      setCode('');
      setConfirm('');
      props.unlocked();
    } catch (failure) {
      setError(toCommandError(failure).message);
      setBusy(false);
    }
  };

  return (
    <LockLayout title="Retrouver mes dossiers">
      <p class="lock-text">
        Saisissez la clé de secours remise à la création du coffre, puis choisissez un nouveau code.
      </p>
      <Form draft={null} onSubmit={submit}>
        <label class="lock-label">
          Clé de secours
          <input
            ref={first}
            class="lock-input is-mono"
            type="text"
            autoComplete="off"
            spellcheck={false}
            value={key}
            onInput={(e) => setKey(e.currentTarget.value)}
          />
        </label>
        <label class="lock-label">
          Nouveau code d'ouverture
          <input
            class="lock-input"
            type="password"
            autoComplete="new-password"
            value={code}
            onInput={(e) => setCode(e.currentTarget.value)}
          />
        </label>
        <label class="lock-label">
          Confirmer le nouveau code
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
          Récupérer mes dossiers
        </button>
      </Form>
      <div>
        <button type="button" class="link-button" onClick={props.back}>
          Retour
        </button>
      </div>
    </LockLayout>
  );
}
