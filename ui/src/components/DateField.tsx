import { useId, useRef } from 'preact/hooks';
import { formatDayMonthYear, parseTypedDate } from '../lib/format';
import { ErrorLine, FieldLabel } from './fields';
import { CalendarIcon } from './icons';
import { useTypedField } from './typedField';

export const notADate = "Date non reconnue : écrivez le jour, le mois et l'année en entier, par exemple 02/04/1980.";

export interface DateFieldProps {
  label: string;
  /** "YYYY-MM-DD", or "" for no date. */
  value: string;
  /** Receives "YYYY-MM-DD" or "" only: a text that is not a date is never passed on. */
  onChange: (value: string) => void;
  required?: boolean;
  help?: string;
  disabled?: boolean;
  /** As for `TextField`: a refusal of the value, shown under the field. */
  error?: string | null;
}

/**
 * A date typed as people type it (see `parseTypedDate`) and shown day first.
 * The browsers' own date inputs were not used for this: in WebKitGTK "02041980"
 * typed leaves them empty and an empty one shows today's date in grey; in
 * Chromium their order follows the browser's language, not the page's.
 */
export function DateField(props: DateFieldProps) {
  const { label, value, onChange, required = false, help, disabled, error } = props;
  const id = useId();
  const native = useRef<HTMLInputElement>(null);
  const field = useTypedField({
    id,
    required,
    disabled,
    value,
    onChange,
    read: parseTypedDate,
    show: formatDayMonthYear,
    refusal: notADate,
    error,
  });

  const openCalendar = () => {
    const el = native.current;
    if (!el) return;
    // Made a date input at its first use: the first one a page holds costs Chromium some 40 ms
    // (its locale and styles), which every form with a date paid as it opened.
    if (el.type !== 'date') el.type = 'date';
    el.value = parseTypedDate(value) ? value : '';
    try {
      el.showPicker();
    } catch {
      field.input.current?.focus();
    }
  };

  return (
    <div class="field">
      <FieldLabel id={id} label={label} required={required} help={help} />
      <div class="date-field-box">
        <input
          {...field.inputProps}
          placeholder="jj/mm/aaaa"
          onKeyDown={(e) => {
            if (e.altKey && e.key === 'ArrowDown') {
              e.preventDefault();
              openCalendar();
            }
          }}
        />
        {/* The calendar is for the pointer; from the keyboard, the date is typed (or Alt+Down). */}
        <button
          type="button"
          class="date-field-calendar"
          tabIndex={-1}
          aria-label="Choisir la date dans le calendrier"
          title="Choisir la date dans le calendrier"
          disabled={disabled}
          onClick={openCalendar}
        >
          <CalendarIcon size={16} />
        </button>
        <input
          ref={native}
          class="date-field-native"
          type="text"
          tabIndex={-1}
          aria-hidden="true"
          autoComplete="off"
          disabled={disabled}
          onChange={(e) => {
            const iso = parseTypedDate(e.currentTarget.value);
            if (!iso) return;
            field.take(formatDayMonthYear(iso));
            field.input.current?.focus();
          }}
        />
      </div>
      <ErrorLine id={`${id}-error`} message={field.message} />
    </div>
  );
}
