import { useRef, useState } from 'preact/hooks';
import { useFocusWhen } from '../../components/focusWhen';
import { vaultUnlock } from '../../commands/api';
import { toCommandError } from '../../commands/client';
import { LockLayout, LockMessage } from './LockLayout';
import { useLockoutWait, waitText } from './lockoutWait';
import { Form } from '../../components/Form';

export function UnlockScreen(props: {
  lockoutSecs: number;
  /** A word above the form, e.g. which backup was just restored. */
  notice?: string | null;
  unlocked: () => void;
  forgot: () => void;
  restore: () => void;
}) {
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const wait = useLockoutWait(props.lockoutSecs);
  const lockedOut = wait.left > 0;

  // The field has the focus at once, and again when a lock-out ends.
  useFocusWhen(input, !lockedOut && !busy);

  const submit = async (e: Event) => {
    e.preventDefault();
    if (lockedOut || busy) return;
    setMessage(null);
    setBusy(true);
    const typed = code;
    setCode('');
    try {
      await vaultUnlock(typed);
      props.unlocked();
    } catch (failure) {
      const error = toCommandError(failure);
      if (!wait.follow(error)) setMessage(error.message);
    } finally {
      setBusy(false);
    }
  };

  return (
    <LockLayout title="Talvero Zuvi">
      {props.notice && (
        <p role="status" class="lock-text">
          {props.notice}
        </p>
      )}
      <Form draft={null} onSubmit={submit}>
        <label class="lock-label">
          Code d'ouverture
          <input
            ref={input}
            class="lock-input"
            type="password"
            autoComplete="current-password"
            value={code}
            disabled={lockedOut}
            onInput={(e) => setCode(e.currentTarget.value)}
          />
        </label>
        <LockMessage text={lockedOut ? waitText(wait.left) : message} />
        <button type="submit" class="lock-button" disabled={lockedOut || busy}>
          Ouvrir
        </button>
      </Form>
      <div class="lock-links">
        <button type="button" class="link-button" onClick={props.forgot}>
          Code oublié ?
        </button>
        <button type="button" class="link-button" onClick={props.restore}>
          Restaurer une sauvegarde
        </button>
      </div>
    </LockLayout>
  );
}
