/**
 * The field a native refusal names: the native checks write "Champ « {label} » : {reason}.";
 * null for any other message.
 */
export function refusedLabel(message: string | null | undefined): string | null {
  const m = /^Champ « (.+?) » : /.exec(message ?? '');
  return m ? m[1] : null;
}
