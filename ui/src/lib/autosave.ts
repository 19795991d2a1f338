// Saving without a button: a form hands its current value and a save function;
// the value is saved `delay` ms after the last change, never while a save of
// this form runs, and a value whose save failed is not tried again until it
// changes (or `flush` is called). Every form registers with `flushSaves`,
// which the lock and the window's closing await.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { registerFlusher, trackSave } from './pendingSaves';

export type AutosaveState = 'idle' | 'saving' | 'saved' | 'error';

export function autosaveStateText(state: AutosaveState): string | null {
  switch (state) {
    case 'saving':
      return 'Enregistrement...';
    case 'saved':
      return 'Enregistré automatiquement.';
    case 'error':
      return "L'enregistrement automatique a échoué : voir le message ci-dessus.";
    default:
      return null;
  }
}

const noFailure = Symbol('none');

export function useAutosave<V>(
  value: V,
  enabled: boolean,
  save: (value: V) => Promise<unknown>,
  delay = 700,
): { state: AutosaveState; flush: () => void } {
  const latest = useRef({ value, enabled, save });
  latest.current = { value, enabled, save };
  // The save under way, settled (never rejected) when it is answered.
  const running = useRef<Promise<void> | null>(null);
  const failed = useRef<V | typeof noFailure>(noFailure);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  const mounted = useRef(true);
  const [state, setState] = useState<AutosaveState>('idle');
  const [finished, setFinished] = useState(0);

  const run = useCallback(async () => {
    if (running.current || !latest.current.enabled) return;
    const current = latest.current.value;
    let answered!: () => void;
    running.current = new Promise<void>((resolve) => {
      answered = resolve;
    });
    setState('saving');
    try {
      await latest.current.save(current);
      failed.current = noFailure;
      if (mounted.current) setState('saved');
    } catch {
      failed.current = current;
      if (mounted.current) setState('error');
    } finally {
      running.current = null;
      answered();
      if (mounted.current) setFinished((n) => n + 1);
    }
  }, []);

  useEffect(() => {
    if (!enabled || running.current || failed.current === value) return;
    timer.current = setTimeout(run, delay);
    return () => clearTimeout(timer.current);
  }, [value, enabled, finished, delay, run]);

  // Before a lock or the window's closing: what waits for its delay (or failed
  // last) is sent now, after the save under way.
  const flushPending = useCallback(async () => {
    clearTimeout(timer.current);
    // The form draws again before this goes on: its flag then says whether anything is left.
    while (running.current) await running.current;
    if (!latest.current.enabled) return;
    failed.current = noFailure;
    await run();
  }, [run]);
  useEffect(() => registerFlusher(flushPending), [flushPending]);

  // Leaving the form saves what was typed last, unless a save is under way.
  useEffect(
    () => () => {
      mounted.current = false;
      const { value: last, enabled: on, save: saveLast } = latest.current;
      if (on && !running.current) trackSave(saveLast(last)).catch(() => undefined);
    },
    [],
  );

  const flush = useCallback(() => {
    failed.current = noFailure;
    void run();
  }, [run]);

  return { state, flush };
}
