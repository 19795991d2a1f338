// A settings panel's value: loaded once when the panel opens, each change
// shown at once and saved, the previous value put back when the save fails.
import { useAction, useRead } from '../../lib/reads';

export function usePanelValue<T>(load: () => Promise<T>) {
  const read = useRead(load, []);
  const action = useAction();

  /** Shows `next`, saves it; the reply replaces it when `save` gives one. */
  const change = (next: T, save: (next: T) => Promise<T | void>) => {
    const previous = read.value;
    read.set(next);
    return action.run(
      () => save(next),
      (stored) => stored !== undefined && read.set(stored),
      () => read.set(previous),
    );
  };

  return {
    value: read.value,
    setValue: read.set,
    error: action.error ?? read.error,
    setError: action.setError,
    change,
    /** Runs a command whose failure only shows its message; true when it succeeded. */
    run: action.run,
  };
}
