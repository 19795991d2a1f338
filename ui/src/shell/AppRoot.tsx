import { useCallback, useEffect, useState } from 'preact/hooks';
import { vaultLock, vaultStatus } from '../commands/api';
import { toCommandError } from '../commands/client';
import type { BackupEntry } from '../commands/types';
import { flushSaves } from '../lib/pendingSaves';
import { restoredText } from '../screens/backups/BackupsPanel';
import { AppShell } from './AppShell';
import { RecoveryScreen } from '../screens/vault/RecoveryScreen';
import { RestoreScreen } from '../screens/vault/RestoreScreen';
import { SetupScreen } from '../screens/vault/SetupScreen';
import { UnlockScreen } from '../screens/vault/UnlockScreen';
import { useInactivityLock } from '../screens/vault/useInactivityLock';

export type RootPhase = 'loading' | 'setup' | 'unlock' | 'recovery' | 'restore' | 'unlocked' | 'error';

export const inactivityMinutes = 75;

/** The root of the page: the lock screens until the store is open, then the shell. */
export function AppRoot() {
  const [phase, setPhase] = useState<RootPhase>('loading');
  const [lockoutSecs, setLockoutSecs] = useState(0);
  const [error, setError] = useState('');
  const [restoreBack, setRestoreBack] = useState<'setup' | 'unlock'>('setup');
  // Said on the unlock screen after a restore, until the store opens.
  const [notice, setNotice] = useState<string | null>(null);

  const refresh = useCallback(async () => {
    try {
      const status = await vaultStatus();
      setLockoutSecs(status.lockoutSecs);
      setPhase(status.state === 'uninitialized' ? 'setup' : status.state === 'locked' ? 'unlock' : 'unlocked');
    } catch (failure) {
      setError(toCommandError(failure).message);
      setPhase('error');
    }
  }, []);

  // What the forms still hold is saved first: the closed store would refuse it.
  // A failed lock still reads the state again, so the shell never stays on a closed store.
  const lock = useCallback(async () => {
    await flushSaves();
    try {
      await vaultLock();
    } catch {
      // The status read below tells where the page stands.
    }
    await refresh();
  }, [refresh]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  useInactivityLock(phase === 'unlocked', inactivityMinutes, () => void lock());

  const restored = (entry: BackupEntry) => {
    setNotice(restoredText(entry));
    void refresh();
  };
  const opened = () => {
    setNotice(null);
    setPhase('unlocked');
  };

  const toRestore = (from: 'setup' | 'unlock') => {
    setRestoreBack(from);
    setPhase('restore');
  };

  switch (phase) {
    case 'loading':
      return null;
    case 'error':
      return (
        <main class="lock-layout">
          <p role="alert" class="lock-error">
            {error}
          </p>
        </main>
      );
    case 'setup':
      return <SetupScreen done={() => setPhase('unlocked')} restore={() => toRestore('setup')} />;
    case 'unlock':
      return (
        <UnlockScreen
          lockoutSecs={lockoutSecs}
          notice={notice}
          unlocked={opened}
          forgot={() => setPhase('recovery')}
          restore={() => toRestore('unlock')}
        />
      );
    case 'recovery':
      return <RecoveryScreen unlocked={opened} back={() => setPhase('unlock')} />;
    case 'restore':
      return <RestoreScreen back={() => setPhase(restoreBack)} restored={restored} />;
    case 'unlocked':
      return <AppShell lock={() => void lock()} refresh={() => void refresh()} restored={restored} />;
  }
}
