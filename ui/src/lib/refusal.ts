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
