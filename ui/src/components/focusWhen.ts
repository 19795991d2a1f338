import { useLayoutEffect } from 'preact/hooks';

// Apart from `focus.ts`, which the lock screens do not need: they load before the rest of the page.

/**
 * Focuses `ref`'s element whenever `when` changes to a value that is set (true,
 * an id), in the commit that draws it: an effect runs a frame later, and a key
 * pressed meanwhile went to the page.
 */
export function useFocusWhen(ref: { readonly current: HTMLElement | null }, when: unknown = true): void {
  useLayoutEffect(() => {
    if (when) ref.current?.focus();
  }, [when]);
}
