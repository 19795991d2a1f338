// A settings panel's value: loaded once when the panel opens, each change
// shown at once and saved, the previous value put back when the save fails.
import { useEffect, useRef, useState } from 'preact/hooks';
import { toCommandError } from '../../commands/client';

export function usePanelValue<T>(load: () => Promise<T>) {
  const [value, setValue] = useState<T | null>(null);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    load().then(
      (v) => alive.current && setValue(v),
      (failure) => alive.current && setError(toCommandError(failure).message),
    );
    return () => {
      alive.current = false;
    };
  }, []);

  /** Shows `next`, saves it; the reply replaces it when `save` gives one. */
  const change = async (next: T, save: (next: T) => Promise<T | void>) => {
    const previous = value;
    setValue(next);
    setError(null);
    try {
      const stored = await save(next);
      if (alive.current && stored !== undefined) setValue(stored);
    } catch (failure) {
      if (!alive.current) return;
      setValue(previous);
      setError(toCommandError(failure).message);
    }
  };

  /** Runs a command whose failure only shows its message. */
  const attempt = async (run: () => Promise<unknown>) => {
    setError(null);
    try {
      await run();
      return true;
    } catch (failure) {
      if (alive.current) setError(toCommandError(failure).message);
      return false;
    }
  };

  return { value, setValue, error, setError, change, attempt, alive };
}
