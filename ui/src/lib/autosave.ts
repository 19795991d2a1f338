// Saving without a button: a form hands its current value and a save function;
// the value is saved `delay` ms after the last change, never while a save of
// this form runs, and a value whose save failed is not tried again until it
// changes (or `flush` is called).
//
// One rule for every such form: a refused save keeps none of the other fields
// from being stored. The value goes again with the fields the refusal names as
// they are stored and every other field as typed, and the refusal stays shown
// beside the field it names. The form itself stays as the user typed it.
//
// Every form registers with `flushSaves`, which the lock and the window's
// closing await, and which the menu runs before it leaves a form that holds a
// refusal. Leaving the form sends what was typed last, after the save under
// way if there is one; a refusal met on the way out is told on the next screen.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { toCommandError } from '../commands/client';
import { registerForm, sameJson, tell, trackSave, type FormNote } from './pendingSaves';
import { refusedKeys, storableRest, type RefusalLabels } from './refusal';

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

export interface AutosaveOptions<V> {
  /** The form's title as the user sees it, for what is said after a lock or before leaving. */
  form: string;
  /** What the native side holds now: a refused field goes back to it. */
  stored?: V | null;
  /** The native labels of the value's fields, as the refusals name them. */
  labels?: RefusalLabels<keyof NonNullable<V>>;
  /** In place of the label rule: what can still be stored of a refused value, null for nothing. */
  rest?: (sent: V, message: string) => V | null;
  delay?: number;
}

export interface Autosave<V> {
  state: AutosaveState;
  /** Forgets the last failed value and saves now. */
  flush: () => void;
  /** Sends what waits now, after the save under way; resolves with what is still refused. */
  settle: () => Promise<FormNote | null>;
  /** The refusals that stand, in one text; null when none does. */
  error: string | null;
  /** The refusal that names this field, to show beside it. */
  fieldError: (key: keyof NonNullable<V>) => string | null;
  /** The refusals that name none of the fields `shown` beside them, to show under the form. */
  otherError: (shown: ReadonlyArray<keyof NonNullable<V>>) => string | null;
}

const noFailure = Symbol('none');

/** What one save ended with: the refusals met, and whether what they did not name was stored. */
interface Outcome {
  refusals: string[];
  restStored: boolean;
  /** A refusal names a field: the same value would only be refused again. */
  named: boolean;
}

export function useAutosave<V>(
  value: V,
  enabled: boolean,
  save: (value: V) => Promise<unknown>,
  options: AutosaveOptions<V>,
): Autosave<V> {
  const { delay = 700 } = options;
  const latest = useRef({ value, enabled, save, options });
  latest.current = { value, enabled, save, options };
  // The save under way, settled (never rejected) when it is answered.
  const running = useRef<Promise<void> | null>(null);
  const failed = useRef<V | typeof noFailure>(noFailure);
  // The last value stored whole.
  const done = useRef<V | typeof noFailure>(noFailure);
  const outcome = useRef<Outcome>({ refusals: [], restStored: false, named: false });
  const timer = useRef<ReturnType<typeof setTimeout>>();
  const mounted = useRef(true);
  const [state, setState] = useState<AutosaveState>('idle');
  const [refusals, setRefusals] = useState<readonly string[]>([]);
  const [finished, setFinished] = useState(0);

  const note = useCallback((): FormNote | null => {
    const { refusals: standing, restStored } = outcome.current;
    if (standing.length === 0) return null;
    return { form: latest.current.options.form, refusal: standing.join(' '), restStored };
  }, []);

  // The save of one value, and of what can still be stored of it when it is refused.
  const attempt = useCallback(async (current: V): Promise<Outcome> => {
    try {
      await latest.current.save(current);
      done.current = current;
      return { refusals: [], restStored: false, named: false };
    } catch (failure) {
      const met = [toCommandError(failure).message];
      const named = () => met.some((m) => refusedKeys(m, latest.current.options.labels).length > 0);
      let sent = current;
      // Each refusal names one field; the next try leaves that one as stored too.
      for (let tries = 0; tries < 8; tries++) {
        const { options: o } = latest.current;
        const message = met[met.length - 1];
        const rest = o.rest
          ? o.rest(sent, message)
          : sent !== null && typeof sent === 'object'
            ? (storableRest(sent as object, o.stored as object | null | undefined, message, o.labels as RefusalLabels<never>) as V | null)
            : null;
        if (rest === null) break;
        try {
          await latest.current.save(rest);
          return { refusals: met, restStored: true, named: true };
        } catch (again) {
          met.push(toCommandError(again).message);
          sent = rest;
        }
      }
      return { refusals: met, restStored: false, named: named() };
    }
  }, []);

  const run = useCallback(async () => {
    if (running.current || !latest.current.enabled) return;
    const current = latest.current.value;
    let answered!: () => void;
    running.current = new Promise<void>((resolve) => {
      answered = resolve;
    });
    setState('saving');
    try {
      const result = await attempt(current);
      outcome.current = result;
      failed.current = result.refusals.length > 0 ? current : noFailure;
      if (mounted.current) {
        setRefusals(result.refusals);
        setState(result.refusals.length > 0 ? 'error' : 'saved');
      }
    } finally {
      running.current = null;
      answered();
      if (mounted.current) setFinished((n) => n + 1);
    }
  }, [attempt]);

  useEffect(() => {
    // Typed back to what is stored: no refusal stands any more.
    if (!enabled && !running.current && outcome.current.refusals.length > 0 && sameJson(value, latest.current.options.stored)) {
      outcome.current = { refusals: [], restStored: false, named: false };
      failed.current = noFailure;
      setRefusals([]);
      setState('saved');
    }
    if (!enabled || running.current || failed.current === value) return;
    timer.current = setTimeout(run, delay);
    return () => clearTimeout(timer.current);
  }, [value, enabled, finished, delay, run]);

  // Before a lock, the window's closing or leaving by the menu: what waits for
  // its delay (or failed last, but for a refused field) is sent now, after the
  // save under way.
  const settle = useCallback(async () => {
    clearTimeout(timer.current);
    // The form draws again before this goes on: its flag then says whether anything is left.
    while (running.current) await running.current;
    const { value: typed, enabled: on } = latest.current;
    // A value refused for one of its fields would only be refused again; another failure may pass now.
    if (on && !(typed === failed.current && outcome.current.named)) {
      failed.current = noFailure;
      await run();
    }
    return note();
  }, [run, note]);
  useEffect(() => registerForm({ flush: settle, held: note }), [settle, note]);

  // Leaving the form saves what was typed last, once the save under way is answered.
  useEffect(
    () => () => {
      mounted.current = false;
      clearTimeout(timer.current);
      const last = async () => {
        while (running.current) await running.current;
        const { value: typed, enabled: on } = latest.current;
        if (!on || typed === done.current || (typed === failed.current && outcome.current.named)) return;
        outcome.current = await attempt(typed);
        const left = note();
        if (left) tell('leave', [left]);
      };
      void trackSave(last());
    },
    [attempt, note],
  );

  const flush = useCallback(() => {
    failed.current = noFailure;
    void run();
  }, [run]);

  const labels = options.labels;
  const fieldError = (key: keyof NonNullable<V>) =>
    refusals.find((message) => refusedKeys(message, labels).includes(key)) ?? null;
  const otherError = (shown: ReadonlyArray<keyof NonNullable<V>>) => {
    const rest = refusals.filter((message) => !refusedKeys(message, labels).some((k) => shown.includes(k)));
    return rest.length > 0 ? rest.join(' ') : null;
  };

  return {
    state,
    flush,
    settle,
    error: refusals.length > 0 ? refusals.join(' ') : null,
    fieldError,
    otherError,
  };
}
