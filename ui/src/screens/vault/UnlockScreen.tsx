import { useEffect, useRef, useState } from 'preact/hooks';
import { vaultUnlock } from '../../commands/api';
import { toCommandError } from '../../commands/client';
import { formatWait } from '../../lib/format';
import { LockLayout, LockMessage } from './LockLayout';

/** Seconds left of a lock-out ending at `end` (ms), seen at `now` (ms). */
export function secondsLeft(end: number, now: number): number {
  return Math.max(0, Math.ceil((end - now) / 1000));
}

export function UnlockScreen(props: {
  lockoutSecs: number;
  /** A word above the form, e.g. which backup was just restored. */
  notice?: string | null;
  unlocked: () => void;
  forgot: () => void;
  restore: () => void;
}) {
  const [code, setCode] = useState('');
  const [end, setEnd] = useState(() => Date.now() + props.lockoutSecs * 1000);
  const [now, setNow] = useState(() => Date.now());
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const left = secondsLeft(end, now);
  const lockedOut = left > 0;

  useEffect(() => {
    if (!lockedOut) return;
    const timer = setInterval(() => setNow(Date.now()), 250);
    return () => clearInterval(timer);
  }, [lockedOut, end]);

  // The field has the focus at once, and again when a lock-out ends.
  useEffect(() => {
    if (!lockedOut && !busy) input.current?.focus();
  }, [lockedOut, busy]);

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
      if (error.code === 'locked_out') {
        const at = Date.now();
        setNow(at);
        setEnd(at + (error.retryAfterSecs ?? 30) * 1000);
      } else {
        setMessage(error.message);
      }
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
      <form onSubmit={submit}>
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
        <LockMessage text={lockedOut ? `Trop d'essais. Réessayez dans ${formatWait(left)}.` : message} />
        <button type="submit" class="lock-button" disabled={lockedOut || busy}>
          Ouvrir
        </button>
      </form>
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
