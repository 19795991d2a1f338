import { useLayoutEffect } from 'preact/hooks';

// Where the focus goes when the page draws again what held it.
//
// An element that stands for one thing of the page — an appointment's block,
// an invoice's card, a form — carries `focusKey(...)`. While the focus is on it
// (or inside it), a redraw that takes it out of the document (drawn again in
// another column, its card redrawn, a confirmation closed) gives the focus to
// the element of the same key now drawn, unless something else took it
// meanwhile. `focusWhenDrawn` hands the focus to a thing about to be drawn (the
// invoice just issued). Without this the focus fell to the page, and the next
// Tab started from its top.

const attribute = 'data-focus-key';

const focusable = 'a[href], button, input, select, textarea, [tabindex]';

/** The elements Tab can reach inside `root`, in document order. */
export function tabStops(root: Element): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(focusable)].filter(reachable);
}

const reachable = (el: HTMLElement) => el.tabIndex >= 0 && !el.matches(':disabled') && el.getClientRects().length > 0;

/** The attribute that marks an element as standing for `key` across redraws. */
export const focusKey = (key: string) => ({ [attribute]: key });

/** The key of the thing `el` stands for or lies in, if any. */
export const keyOf = (el: Element | null | undefined): string | null =>
  el?.closest(`[${attribute}]`)?.getAttribute(attribute) ?? null;

/** `el` itself when Tab can reach it, else the first element inside it that Tab reaches. */
function entryOf(el: Element): HTMLElement | null {
  if (el instanceof HTMLElement && el.matches(focusable) && reachable(el)) return el;
  return tabStops(el)[0] ?? null;
}

/** What the focus follows: the key, and the element that held the focus (null once it is gone). */
let followed: { key: string; holder: Element | null } | null = null;
let observer: MutationObserver | null = null;

const focusIsLost = () => {
  const active = document.activeElement;
  return active === null || active === document.body || !active.isConnected;
};

function follow(next: typeof followed) {
  followed = next;
  if (followed && !observer) {
    observer = new MutationObserver(redrawn);
    observer.observe(document.documentElement, { childList: true, subtree: true });
  } else if (!followed && observer) {
    observer.disconnect();
    observer = null;
  }
}

/** Focuses the element drawn for the followed key; true when it did. */
function land(): boolean {
  if (!followed) return false;
  for (const el of document.querySelectorAll(`[${attribute}="${CSS.escape(followed.key)}"]`)) {
    const entry = entryOf(el);
    if (!entry) continue;
    entry.focus();
    return true;
  }
  return false;
}

function redrawn(records: MutationRecord[]) {
  if (!followed || !focusIsLost()) return;
  const holder = followed.holder;
  if (holder) {
    const taken = records.some((r) => [...r.removedNodes].some((n) => n === holder || n.contains(holder)));
    if (!taken) return;
    followed.holder = null;
  }
  land();
}

function onFocusIn(e: FocusEvent) {
  const target = e.target instanceof Element ? e.target : null;
  const key = keyOf(target);
  follow(key && target ? { key, holder: target } : null);
}

// A press on the page's background leaves the focus nowhere on purpose.
const onPointerDown = () => follow(null);

let installed = 0;

/** Listens on the document (once, however many callers); the returned function stops it. */
export function keepFocusAcrossRedraws(): () => void {
  if (installed++ === 0) {
    document.addEventListener('focusin', onFocusIn, true);
    document.addEventListener('pointerdown', onPointerDown, true);
  }
  return () => {
    if (--installed > 0) return;
    document.removeEventListener('focusin', onFocusIn, true);
    document.removeEventListener('pointerdown', onPointerDown, true);
    follow(null);
  };
}

/**
 * Gives the focus to the element of `key` (or the first control in it) now if
 * it is drawn, else as soon as it is, while the focus is nowhere meanwhile.
 */
export function focusWhenDrawn(key: string): void {
  follow({ key, holder: null });
  land();
}

/**
 * Takes note of what has the focus now (a part is about to take it); the
 * returned function gives it back there — or to what stands for it now, when
 * it was drawn again meanwhile — unless the focus was handed on since.
 */
export function focusGiver(): () => void {
  const active = document.activeElement;
  const opener = active instanceof HTMLElement && active !== document.body ? active : null;
  // A part drawn in place of the button that asked for it finds the focus
  // already fallen to the page; that button's key is still the one followed.
  const key = opener ? keyOf(opener) : (followed?.key ?? null);
  return () => {
    if (followed && followed.holder === null) return; // handed on (`focusWhenDrawn`)
    if (opener?.isConnected) opener.focus();
    else if (key) focusWhenDrawn(key);
  };
}

/**
 * A part opened in place of what asked for it (a form): the focus goes into it
 * in the commit that draws it, and back to what had it when the part goes with
 * the focus inside.
 */
export function useFocusInside(ref: { readonly current: HTMLElement | null }): void {
  useLayoutEffect(() => {
    const part = ref.current;
    const giveBack = focusGiver();
    if (part) entryOf(part)?.focus();
    return () => {
      if (part && (part.contains(document.activeElement) || focusIsLost())) giveBack();
    };
  }, []);
}
