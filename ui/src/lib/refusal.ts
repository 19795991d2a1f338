import { useCallback, useLayoutEffect, useState } from 'preact/hooks';
import { sameJson } from './pendingSaves';

/**
 * The field a native refusal names: the native checks write "Champ « {label} » : {reason}.";
 * null for any other message.
 */
export function refusedLabel(message: string | null | undefined): string | null {
  const m = /^Champ « (.+?) » : /.exec(message ?? '');
  return m ? m[1] : null;
}

/** The form field whose label a native refusal names, by `labels`; null when it names none of them. */
export function refusedField<K>(message: string | null | undefined, labels: Readonly<Record<string, K>>): K | null {
  const label = refusedLabel(message);
  return label !== null && Object.hasOwn(labels, label) ? labels[label] : null;
}

/**
 * The native labels of a form's fields. A label may stand for several fields
 * when one check covers them together (two thresholds that must be in order).
 */
export type RefusalLabels<K> = Readonly<Record<string, K | readonly K[]>>;

/** The form fields a native refusal names, by `labels`; empty when it names none of them. */
export function refusedKeys<K>(message: string | null | undefined, labels: RefusalLabels<K> | undefined): readonly K[] {
  if (!labels) return [];
  const named = refusedField<K | readonly K[]>(message, labels);
  if (named === null) return [];
  return Array.isArray(named) ? (named as readonly K[]) : [named as K];
}

/**
 * What can still be stored of a value the native side refused: the fields the
 * refusal names as they are stored, every other field as typed. Null when the
 * refusal names no field, or when that would store nothing new.
 */
export function storableRest<V extends object>(
  sent: V,
  stored: V | null | undefined,
  message: string,
  labels: RefusalLabels<keyof V> | undefined,
): V | null {
  const keys = refusedKeys(message, labels);
  if (keys.length === 0 || !stored) return null;
  const rest = { ...sent };
  for (const k of keys) rest[k] = stored[k];
  return sameJson(rest, sent) || sameJson(rest, stored) ? null : rest;
}

/**
 * Brings a refusal shown inside `root` to the user: the first field marked
 * invalid takes the focus, centred so that the message under it is in view
 * too; without one, the first error line is scrolled into view.
 */
export function revealRefusal(root: ParentNode | null | undefined): void {
  if (!root) return;
  const field = root.querySelector<HTMLElement>('[aria-invalid="true"]');
  if (field) {
    field.focus({ preventScroll: true });
    field.scrollIntoView({ block: 'center' });
    return;
  }
  root.querySelector<HTMLElement>('.error-line')?.scrollIntoView({ block: 'nearest' });
}

/**
 * Returns what a form calls once it has set a refusal: the refusal is brought
 * to the user (`revealRefusal` inside `root`) as soon as it is drawn.
 */
export function useRefusalReveal(root: { readonly current: ParentNode | null }): () => void {
  const [asked, setAsked] = useState(0);
  useLayoutEffect(() => {
    if (asked > 0) revealRefusal(root.current);
  }, [asked]);
  return useCallback(() => setAsked((n) => n + 1), []);
}
