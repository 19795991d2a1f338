import { useId } from 'preact/hooks';
import { parseTypedTime } from '../lib/format';
import { ErrorLine, FieldLabel } from './fields';
import { useTypedField } from './typedField';

export const notATime = "Heure non reconnue : écrivez les heures et les minutes, par exemple 11:30 ou 11h30.";

export interface TimeFieldProps {
  label: string;
  /** "HH:MM", or "" for no time. */
  value: string;
  /** Receives "HH:MM" or "" only: a text that is not a time is never passed on. */
  onChange: (value: string) => void;
  required?: boolean;
  disabled?: boolean;
}

/**
 * A time typed as people type it (see `parseTypedTime`) and shown "HH:MM". The
 * browsers' time input was not used for this: WebKitGTK's puts every digit
 * typed alone into the hour, so "1130" read 23:15 and was saved so.
 */
export function TimeField(props: TimeFieldProps) {
  const { label, value, onChange, required = false, disabled } = props;
  const id = useId();
  const field = useTypedField({ id, required, disabled, value, onChange, read: parseTypedTime, show: (v) => v, refusal: notATime });
  return (
    <div class="field">
      <FieldLabel id={id} label={label} required={required} />
      <input {...field.inputProps} placeholder="hh:mm" />
      <ErrorLine id={`${id}-error`} message={field.message} />
    </div>
  );
}
