// Saving without a button: a form hands its current value and a save function;
// the value is saved `delay` ms after the last change, never while a save of
// this form runs, and a value whose save failed is not tried again until it
// changes (or `flush` is called).
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';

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
  const busy = useRef(false);
  const failed = useRef<V | typeof noFailure>(noFailure);
  const mounted = useRef(true);
  const [state, setState] = useState<AutosaveState>('idle');
  const [finished, setFinished] = useState(0);

  const run = useCallback(async () => {
    if (busy.current || !latest.current.enabled) return;
    busy.current = true;
    const current = latest.current.value;
    setState('saving');
    try {
      await latest.current.save(current);
      failed.current = noFailure;
      if (mounted.current) setState('saved');
    } catch {
      failed.current = current;
      if (mounted.current) setState('error');
    } finally {
      busy.current = false;
      if (mounted.current) setFinished((n) => n + 1);
    }
  }, []);

  useEffect(() => {
    if (!enabled || busy.current || failed.current === value) return;
    const timer = setTimeout(run, delay);
    return () => clearTimeout(timer);
  }, [value, enabled, finished, delay, run]);

  // Leaving the form saves what was typed last, unless a save is under way.
  useEffect(
    () => () => {
      mounted.current = false;
      const { value: last, enabled: on, save: saveLast } = latest.current;
      if (on && !busy.current) saveLast(last).catch(() => undefined);
    },
    [],
  );

  const flush = useCallback(() => {
    failed.current = noFailure;
    void run();
  }, [run]);

  return { state, flush };
}
