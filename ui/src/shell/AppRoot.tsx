import { useCallback, useEffect, useState } from 'preact/hooks';
import { vaultLock, vaultStatus } from '../commands/api';
import { readReply, toCommandError } from '../commands/client';
import type { BackupEntry, VaultStatus } from '../commands/types';
import { restoredText } from '../screens/backups/BackupsPanel';
import { RecoveryScreen } from '../screens/vault/RecoveryScreen';
import { RestoreScreen } from '../screens/vault/RestoreScreen';
import { SetupScreen } from '../screens/vault/SetupScreen';
import { UnlockScreen } from '../screens/vault/UnlockScreen';
import { useInactivityLock } from '../screens/vault/useInactivityLock';
import { flushForLock, keepNotice, keptNotice, storeOpened } from './handOver';

export type RootPhase = 'setup' | 'unlock' | 'recovery' | 'restore' | 'unlocked' | 'error';

export const inactivityMinutes = 75;

type ShellModule = typeof import('./AppShell');
let shellLoading: Promise<ShellModule> | null = null;
let shell: ShellModule | null = null;

/**
 * The shell and every screen behind it are a separate file, loaded once the
 * user starts on a lock screen or the store is open: the lock screens' page
 * carries none of them. A failed load is tried again at the next call.
 */
export function loadShell(): Promise<ShellModule> {
  shellLoading ??= import('./AppShell').then(
    (module) => (shell = module),
    (failure: unknown) => {
      shellLoading = null;
      throw failure;
    },
  );
  return shellLoading;
}

/** Where the page stands: the screen to draw, the lock-out left, the error shown. */
export interface RootState {
  phase: RootPhase;
  lockoutSecs: number;
  error: string;
}

/**
 * Reads the store's state, from `early` when the reply to a vault_status sent
 * earlier is given; an open store first loads the shell it is drawn in.
 */
export async function readRootState(early?: Promise<unknown>): Promise<RootState> {
  try {
    const status = early ? ((await readReply(early)) as VaultStatus) : await vaultStatus();
    if (status.state === 'unlocked') await loadShell();
    const phase = status.state === 'uninitialized' ? 'setup' : status.state === 'locked' ? 'unlock' : 'unlocked';
    return { phase, lockoutSecs: status.lockoutSecs, error: '' };
  } catch (failure) {
    return { phase: 'error', lockoutSecs: 0, error: toCommandError(failure).message };
  }
}

const lockPhases: ReadonlySet<RootPhase> = new Set(['setup', 'unlock', 'recovery']);

/**
 * The root of the page: the lock screens until the store is open, then the
 * shell. `first` is the state read before anything was drawn, so the first
 * picture is already the right screen.
 */
export function AppRoot(props: { first: RootState }) {
  const [phase, setPhase] = useState<RootPhase>(props.first.phase);
  const [lockoutSecs, setLockoutSecs] = useState(props.first.lockoutSecs);
  const [error, setError] = useState(props.first.error);
  const [restoreBack, setRestoreBack] = useState<'setup' | 'unlock'>('setup');
  // Said on the unlock screen after a restore, until the store opens.
  const [notice, setNotice] = useState<string | null>(keptNotice);

  const show = useCallback((state: RootState) => {
    // Open (a lock that failed, a page loaded on the open store): the next lock flushes anew.
    if (state.phase === 'unlocked') storeOpened();
    setLockoutSecs(state.lockoutSecs);
    setError(state.error);
    setPhase(state.phase);
  }, []);

  const refresh = useCallback(async () => show(await readRootState()), [show]);

  // The lock screen stays until the shell is there to take its place.
  const unlocked = useCallback(async () => {
    try {
      await loadShell();
      storeOpened();
      setNotice(null);
      setPhase('unlocked');
    } catch (failure) {
      show({ phase: 'error', lockoutSecs: 0, error: toCommandError(failure).message });
    }
  }, [show]);

  // What the forms still hold is saved first: the closed store would refuse it.
  // A failed lock still reads the state again, so the shell never stays on a closed store.
  const lock = useCallback(async () => {
    // What is still not stored is said once the store is open again.
    await flushForLock();
    try {
      await vaultLock();
    } catch {
      // The status read below tells where the page stands.
    }
    await refresh();
  }, [refresh]);

  // Typing a code or a key takes longer than loading the shell, which is then
  // ready when the store opens.
  const onLockScreen = lockPhases.has(phase);
  useEffect(() => {
    if (!onLockScreen) return;
    const preload = () => void loadShell().catch(() => undefined);
    const events = ['keydown', 'pointerdown'] as const;
    for (const type of events) window.addEventListener(type, preload, { capture: true, once: true });
    return () => {
      for (const type of events) window.removeEventListener(type, preload, { capture: true });
    };
  }, [onLockScreen]);

  useInactivityLock(phase === 'unlocked', inactivityMinutes, () => void lock());

  const restored = (entry: BackupEntry) => {
    const text = restoredText(entry);
    keepNotice(text);
    setNotice(text);
    void refresh();
  };

  const toRestore = (from: 'setup' | 'unlock') => {
    setRestoreBack(from);
    setPhase('restore');
  };

  switch (phase) {
    case 'error':
      return (
        <main class="lock-layout">
          <p role="alert" class="lock-error">
            {error}
          </p>
        </main>
      );
    case 'setup':
      return <SetupScreen done={() => void unlocked()} restore={() => toRestore('setup')} />;
    case 'unlock':
      return (
        <UnlockScreen
          lockoutSecs={lockoutSecs}
          notice={notice}
          unlocked={() => void unlocked()}
          forgot={() => setPhase('recovery')}
          restore={() => toRestore('unlock')}
        />
      );
    case 'recovery':
      return <RecoveryScreen unlocked={() => void unlocked()} back={() => setPhase('unlock')} />;
    case 'restore':
      return <RestoreScreen back={() => setPhase(restoreBack)} restored={restored} />;
    case 'unlocked': {
      const Shell = shell?.AppShell;
      return Shell ? <Shell lock={() => void lock()} refresh={() => void refresh()} restored={restored} /> : null;
    }
  }
}
