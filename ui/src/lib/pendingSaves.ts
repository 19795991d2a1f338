// Saves still on their way to the native side. Commands run concurrently
// there, so a screen that loads records another screen was saving on its way
// out waits for those saves first: it then reads what was typed last.
//
// Every autosaving form also registers a flusher here: before the store is
// locked or the window closes, `flushSaves` sends what each form still holds
// and waits for the answers, since a closed store refuses a late save.

const pending = new Set<Promise<unknown>>();
const flushers = new Set<() => Promise<void>>();

/** Registers a save; returns it unchanged. */
export function trackSave<T>(save: Promise<T>): Promise<T> {
  pending.add(save);
  const done = () => {
    pending.delete(save);
  };
  save.then(done, done);
  return save;
}

/** Resolves once every registered save has settled, including saves registered meanwhile. */
export async function savesSettled(): Promise<void> {
  while (pending.size > 0) await Promise.allSettled([...pending]);
}

/**
 * Registers what a form runs to save its pending value at once (resolving
 * when that save is answered, whatever the answer); returns the unregistration.
 */
export function registerFlusher(flush: () => Promise<void>): () => void {
  flushers.add(flush);
  return () => {
    flushers.delete(flush);
  };
}

/** Sends every pending save now and resolves once all of them are answered. Never rejects. */
export async function flushSaves(): Promise<void> {
  await Promise.allSettled([...flushers].map((flush) => flush()));
  await savesSettled();
}
