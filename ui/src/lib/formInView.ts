// A row's "Modifier" fills a form that may lie far above the row (900 rows
// down a list, 59,000 px): the form comes into view, the focus in its first
// field, rather than staying on the row out of sight of what it filled.
import type { RefObject } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { tabStops } from '../components/focus';

/** The first field of `form` that the keyboard reaches. */
const firstField = (form: Element) => tabStops(form).find((f) => f.matches('input, select, textarea'));

/** Shows the card holding `form` from its top, unless that is in view already, and focuses its first field. */
export function bringFormIntoView(form: Element) {
  const card = form.closest('section') ?? form;
  const top = card.getBoundingClientRect().top;
  if (top < 0 || top > window.innerHeight / 2) card.scrollIntoView({ block: 'start' });
  firstField(form)?.focus({ preventScroll: true });
}

/**
 * For a screen whose `root` holds the form a row fills: `show()`, called with
 * the state change that fills it, brings the form into view once drawn.
 */
export function useFormInView(): { root: RefObject<HTMLDivElement>; show: () => void } {
  const root = useRef<HTMLDivElement>(null);
  const asked = useRef(false);
  useLayoutEffect(() => {
    if (!asked.current) return;
    asked.current = false;
    const form = root.current?.querySelector('form');
    if (form) bringFormIntoView(form);
  });
  const show = useRef(() => {
    asked.current = true;
  });
  return { root, show: show.current };
}
