// Saves still on their way to the native side. Commands run concurrently
// there, so a screen that loads records another screen was saving on its way
// out waits for those saves first: it then reads what was typed last.

const pending = new Set<Promise<unknown>>();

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
