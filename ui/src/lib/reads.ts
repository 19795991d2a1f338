// The page's one way to read the native side and to run a screen's writes.
//
// A read draws its answer only when it is the newest one asked and its screen
// is still there: an older read answered late, or any read answered after the
// screen went, changes nothing. A read that fills a form never replaces a field
// the user typed that is not stored (typed since the read was asked, or still
// differing from what is stored). An action (a write) is busy while it runs and
// says its failure; once its screen went it sets nothing and runs no follow-up,
// and the reads it changes are read again after it, so no screen has to
// remember to.
//
// Not loaded by the lock screens: only the shell's screens use it.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { toCommandError, type CommandError } from '../commands/client';
import { sameJson } from './pendingSaves';

export interface ReadOptions {
  /** Asked as the screen is mounted (a layout effect), ahead of its first paint. */
  beforePaint?: boolean;
  /**
   * While false the inputs' changes ask nothing (only `reload` does), and its
   * turning false drops an answer under way; what was read stays.
   */
  when?: boolean;
  /** Asked this many ms after the last change of the read's inputs (a search as typed). */
  delay?: number;
}

/** Whether the component is still drawn, set before any of its effects run. */
function useStillShown() {
  const shown = useRef(true);
  useLayoutEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);
  return shown;
}

/**
 * The ticket machinery every read shares: `ask` runs the read and hands its
 * answer (or failure) to `take` only while it is the newest ask of a screen
 * still shown; `drop` makes every ask under way old, `settle` also counts
 * the inputs as they are now as answered (a write's outcome shown at once).
 */
function useTickets<R>(
  read: (drawFirst: (part: R | ((current: R | null) => R)) => void) => Promise<R>,
  deps: readonly unknown[],
  options: ReadOptions,
  take: (outcome: { answer: R } | { failure: CommandError }, askedAt: number) => void,
  takeEarly: (part: R | ((current: R | null) => R)) => void = () => undefined,
  /** The screen above has read it already for these inputs. */
  known = false,
) {
  const shown = useStillShown();
  const latest = useRef({ read, take, takeEarly });
  latest.current = { read, take, takeEarly };
  const ticket = useRef(0);
  // Moved by every keystroke of a form read: what was typed after an ask is kept.
  const typed = useRef(0);
  // The inputs the outcome drawn last was asked with; null before the first.
  const answeredFor = useRef<readonly unknown[] | null>(known ? deps : null);
  const inputs = useRef(deps);
  inputs.current = deps;

  const ask = useCallback(async (): Promise<boolean> => {
    const mine = ++ticket.current;
    const askedAt = typed.current;
    const askedWith = inputs.current;
    let outcome: { answer: R } | { failure: CommandError };
    const drawFirst = (part: R | ((current: R | null) => R)) => {
      if (shown.current && mine === ticket.current) latest.current.takeEarly(part);
    };
    try {
      outcome = { answer: await latest.current.read(drawFirst) };
    } catch (failure) {
      outcome = { failure: toCommandError(failure) };
    }
    if (!shown.current || mine !== ticket.current) return false;
    answeredFor.current = askedWith;
    latest.current.take(outcome, askedAt);
    return 'answer' in outcome;
  }, []);
  const drop = useCallback(() => {
    ticket.current += 1;
  }, []);
  /** A write's outcome shown at once: it holds for the inputs as they are now. */
  const settle = useCallback(() => {
    drop();
    answeredFor.current = inputs.current;
  }, [drop]);

  const { beforePaint = false, when = true, delay } = options;
  // Reckoned as drawn, so that new inputs show as pending in the very drawing that brings them.
  const was = answeredFor.current;
  const pending = when && (was === null || was.length !== deps.length || was.some((d, i) => !Object.is(d, deps[i])));
  // New inputs: an answer under way is for the old ones.
  const asking = () => {
    drop();
    if (!when) return;
    if (delay === undefined) {
      void ask();
      return;
    }
    const timer = setTimeout(() => void ask(), delay);
    return () => clearTimeout(timer);
  };
  // Both are called on every render so the hook order never changes; one of them asks.
  useLayoutEffect(() => (beforePaint ? asking() : undefined), [...deps, when]);
  useEffect(() => (beforePaint ? undefined : asking()), [...deps, when]);
  return { ask, settle, shown, typed, pending };
}

export interface ReadHandlers<T> {
  /** Runs with each answer drawn (the newest, its screen still there). */
  then?: (value: T) => void;
  /**
   * False: the answers go to `then` alone and `value` stays null, so an
   * answer that changes nothing the screen shows draws nothing again.
   */
  keep?: boolean;
  /** Runs with the failure of the newest read, its screen still there. */
  otherwise?: (failure: CommandError) => void;
}

export interface Read<T> {
  /** The newest answer (or outcome set by `set`); null before the first. */
  value: T | null;
  /** The newest read's failure; null once a read succeeds. */
  error: string | null;
  /** True until a read of the inputs as they are now has answered (or `set` showed a write's outcome). */
  pending: boolean;
  /** Asks again; resolves once answered, true when its answer was drawn. */
  reload: () => Promise<boolean>;
  /** Shows a write's outcome at once; the reads asked before it are dropped. */
  set: (next: T | null | ((current: T | null) => T | null)) => void;
}

/**
 * Reads `read` at the first draw and whenever `deps` change. A read of
 * several commands may draw what answered first with `drawFirst`, under the
 * same rules as its answer.
 */
export function useRead<T>(
  read: (drawFirst: (part: T | ((current: T | null) => T)) => void) => Promise<T>,
  deps: readonly unknown[],
  options: ReadOptions & ReadHandlers<T> = {},
): Read<T> {
  const handlers = useRef(options);
  handlers.current = options;
  const [state, setState] = useState<{ value: T | null; error: string | null }>({ value: null, error: null });
  const { ask, settle, pending } = useTickets(
    read,
    deps,
    options,
    (outcome) => {
      if ('answer' in outcome) {
        const kept = handlers.current.keep === false ? null : outcome.answer;
        setState((s) => (s.value === kept && s.error === null ? s : { value: kept, error: null }));
        handlers.current.then?.(outcome.answer);
      } else {
        setState((s) => ({ value: s.value, error: outcome.failure.message }));
        handlers.current.otherwise?.(outcome.failure);
      }
    },
    (part) =>
      setState((s) => ({ ...s, value: typeof part === 'function' ? (part as (current: T | null) => T)(s.value) : part })),
  );
  const set = useCallback(
    (next: T | null | ((current: T | null) => T | null)) => {
      settle();
      setState((s) => ({
        ...s,
        value: typeof next === 'function' ? (next as (current: T | null) => T | null)(s.value) : next,
      }));
    },
    [settle],
  );
  return { ...state, pending, reload: ask, set };
}

export interface FormReadOptions<R, F> extends ReadOptions {
  /** The form shown before the first answer. */
  initial: F;
  /** The form of an answer; the answer itself when omitted. */
  form?: (record: R) => F;
  /** What the screen above has read already: stored from the start, with the form drawn from it. */
  known?: R;
}

export interface StoreOptions<R, F> {
  /** What the native side now holds, when not the reply's form (a reply that trims what was sent). */
  sent?: F;
  /**
   * The value the write sent: the form takes what is stored when it still
   * shows that value (typing since then, or a field the write left as stored,
   * stays and is saved next).
   */
  follow?: F;
  /** Runs with the reply once it is drawn, while the screen is still there. */
  then?: (reply: R) => void;
}

export interface FormRead<R, F> {
  /** The newest answer, or the newest write's reply. */
  record: R | null;
  /** As shown: the answer, but for what the user typed that is not stored. */
  form: F;
  /** What the native side holds, as last read or written; null before the first answer. */
  stored: F | null;
  error: string | null;
  pending: boolean;
  reload: () => Promise<boolean>;
  /** The user's change: the fields it changes are kept from every answer that does not hold them. */
  set: (change: Partial<F> | ((form: F) => F)) => void;
  /** Runs a write whose reply (or `sent`) is what is now stored; rejects with its failure. */
  store: <W extends R | void>(write: () => Promise<W>, options?: StoreOptions<R, F>) => Promise<W>;
}

type Fields<F> = Record<string, unknown> & F;

/** A form filled by a read: `useRead`, with the user's typing kept from the answers. */
export function useFormRead<R, F extends object>(
  read: () => Promise<R>,
  deps: readonly unknown[],
  options: FormReadOptions<R, F>,
): FormRead<R, F> {
  const toForm = options.form ?? ((record: R) => record as unknown as F);
  const { known } = options;
  const [form, setForm] = useState<F>(() => (known === undefined ? options.initial : toForm(known)));
  const [state, setState] = useState<{ record: R | null; stored: F | null; error: string | null }>(() => ({
    record: known ?? null,
    stored: known === undefined ? null : form,
    error: null,
  }));
  const shownForm = useRef(form);
  const storedForm = useRef<F | null>(state.stored);
  // The keystroke count at the last change of each field.
  const changedAt = useRef(new Map<string, number>());

  const draw = (next: F) => {
    shownForm.current = next;
    setForm(next);
  };
  /** The form of `stored`, but for the fields to keep as shown. */
  const merged = (stored: F, keep: (key: string) => boolean): F => {
    const shown = shownForm.current as Fields<F>;
    const next = { ...stored } as Fields<F>;
    let changed = false;
    for (const key of Object.keys(next)) {
      if (keep(key)) (next as Record<string, unknown>)[key] = shown[key];
      else if (!sameJson(next[key], shown[key])) changed = true;
    }
    return changed ? next : shownForm.current;
  };
  const typedSince = (key: string, at: number) => (changedAt.current.get(key) ?? 0) > at;

  const { ask, settle, shown, typed, pending } = useTickets(() => read(), deps, options, (outcome, askedAt) => {
    if ('failure' in outcome) {
      setState((s) => ({ ...s, error: outcome.failure.message }));
      return;
    }
    const stored = toForm(outcome.answer);
    const before = storedForm.current as Fields<F> | null;
    const shownNow = shownForm.current as Fields<F>;
    // Typed after the read was asked, or typed before it and not stored yet.
    const keep = (key: string) =>
      typedSince(key, askedAt) || (before !== null && typedSince(key, 0) && !sameJson(shownNow[key], before[key]));
    storedForm.current = stored;
    setState({ record: outcome.answer, stored, error: null });
    draw(merged(stored, keep));
  }, undefined, known !== undefined);

  const set = useCallback((change: Partial<F> | ((form: F) => F)) => {
    const current = shownForm.current as Fields<F>;
    const next = (typeof change === 'function' ? change(current) : { ...current, ...change }) as Fields<F>;
    if (next === current) return;
    const at = ++typed.current;
    for (const key of new Set([...Object.keys(current), ...Object.keys(next)])) {
      if (!sameJson(current[key], next[key])) changedAt.current.set(key, at);
    }
    draw(next);
  }, []);

  const store = useCallback(async <W extends R | void>(write: () => Promise<W>, how: StoreOptions<R, F> = {}) => {
    const reply = await write();
    if (!shown.current) return reply;
    // The reply is newer than any read asked before it.
    settle();
    const record = reply === undefined ? null : (reply as R);
    const stored = how.sent ?? (record === null ? storedForm.current : toForm(record));
    storedForm.current = stored;
    setState((s) => ({ ...s, record: record ?? s.record, stored }));
    if (stored !== null && how.follow !== undefined && sameJson(shownForm.current, how.follow)) draw(stored);
    if (record !== null) how.then?.(record);
    return reply;
  }, []);

  return { ...state, pending, form, reload: ask, set, store };
}

export interface ActionOptions {
  /** Read again after each action: what its writes change. */
  reads?: ReadonlyArray<{ reload: () => Promise<unknown> }>;
  /** Read them again after a failure too (a refused write that stored part of its work). */
  readAfterFailure?: boolean;
}

export interface Action {
  busy: boolean;
  /** The last action's failure (or a message set by the screen); cleared as the next one starts. */
  error: string | null;
  setError: (message: string | null) => void;
  /**
   * Runs one action: busy until it and the reads after it are answered, its
   * failure's message shown. `then` gets its result while the screen is still
   * there, `otherwise` gets its failure's message while the screen is still
   * there. Resolves true when it succeeded and the screen is still there.
   */
  run: <T>(work: () => Promise<T>, then?: (result: T) => void, otherwise?: (message: string) => void) => Promise<boolean>;
}

/** A screen's writes: busy and error state that nothing sets once the screen went. */
export function useAction(options: ActionOptions = {}): Action {
  const shown = useStillShown();
  const latest = useRef(options);
  latest.current = options;
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(0);
  // Whether the screen draws `busy`: a screen that does not is not drawn again for it.
  const drawsBusy = useRef(false);

  const run = useCallback(async <T>(work: () => Promise<T>, then?: (result: T) => void, otherwise?: (message: string) => void) => {
    setError(null);
    if (drawsBusy.current) setBusy(true);
    running.current += 1;
    let done: { result: T } | null = null;
    try {
      done = { result: await work() };
    } catch (failure) {
      if (shown.current) {
        const message = toCommandError(failure).message;
        setError(message);
        otherwise?.(message);
      }
    }
    const ok = done !== null;
    if (done && shown.current) then?.(done.result);
    const { reads = [], readAfterFailure = false } = latest.current;
    if (shown.current && (ok || readAfterFailure)) await Promise.all(reads.map((r) => r.reload()));
    running.current -= 1;
    if (shown.current && running.current === 0) setBusy(false);
    return ok && shown.current;
  }, []);

  return {
    get busy() {
      drawsBusy.current = true;
      return busy;
    },
    error,
    setError,
    run,
  };
}
