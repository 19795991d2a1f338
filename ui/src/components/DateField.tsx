import { useEffect, useId, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { formatDayMonthYear, parseTypedDate } from '../lib/format';
import { ErrorLine, FieldLabel, refusalOf } from './fields';
import { CalendarIcon } from './icons';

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
  const input = useRef<HTMLInputElement>(null);
  const native = useRef<HTMLInputElement>(null);
  // What was typed, and the value it says (the value it was typed over while it
  // is no date). A value that moves from outside — loaded, a delay chosen, a
  // refusal — replaces the text.
  const draft = useRef({ text: formatDayMonthYear(value), base: value });
  if (draft.current.base !== value) draft.current = { text: formatDayMonthYear(value), base: value };
  const [, redraw] = useState(0);
  const [reveal, setReveal] = useState(false);
  const text = draft.current.text;
  const bad = parseTypedDate(text) === null;

  const take = (next: string) => {
    const iso = parseTypedDate(next);
    draft.current = { text: next, base: iso ?? value };
    redraw((n) => n + 1);
    setReveal(false);
    if (iso !== null && iso !== value) onChange(iso);
  };

  useLayoutEffect(() => {
    input.current?.setCustomValidity(bad ? notADate : '');
  }, [bad]);

  // The message, shown as the focus leaves, pushes down what lies below: during
  // a press of the pointer (on "Enregistrer", say) that would slide the button
  // from under it and lose its click. The message waits for the press to end.
  const pressing = useRef(false);
  const revealAfterPress = useRef(false);
  const stillBad = useRef(bad);
  stillBad.current = bad;
  useEffect(() => {
    let alive = true;
    const down = () => {
      pressing.current = true;
    };
    const up = () => {
      pressing.current = false;
      if (!revealAfterPress.current) return;
      revealAfterPress.current = false;
      setTimeout(() => alive && stillBad.current && setReveal(true));
    };
    document.addEventListener('pointerdown', down, true);
    document.addEventListener('pointerup', up, true);
    document.addEventListener('pointercancel', up, true);
    return () => {
      alive = false;
      document.removeEventListener('pointerdown', down, true);
      document.removeEventListener('pointerup', up, true);
      document.removeEventListener('pointercancel', up, true);
    };
  }, []);

  // Forms that check their own fields (noValidate) would still send: a text that
  // is no date stops their submission here, before their handler runs.
  useEffect(() => {
    if (!bad) return;
    const stop = (e: Event) => {
      const el = input.current;
      if (!el || e.target !== el.form) return;
      if (!e.defaultPrevented) el.focus();
      e.preventDefault();
      e.stopPropagation();
      setReveal(true);
    };
    document.addEventListener('submit', stop, true);
    return () => document.removeEventListener('submit', stop, true);
  }, [bad]);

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
      input.current?.focus();
    }
  };

  const shown = bad && reveal ? notADate : error;
  return (
    <div class="field">
      <FieldLabel id={id} label={label} required={required} help={help} />
      <div class="date-field-box">
        <input
          ref={input}
          id={id}
          class="field-input"
          type="text"
          placeholder="jj/mm/aaaa"
          value={text}
          required={required}
          disabled={disabled}
          autoComplete="off"
          onInput={(e) => take(e.currentTarget.value)}
          onBlur={() => {
            const iso = parseTypedDate(text);
            if (iso) draft.current = { text: formatDayMonthYear(iso), base: iso };
            redraw((n) => n + 1);
            if (bad && pressing.current) revealAfterPress.current = true;
            else setReveal(bad);
          }}
          onInvalid={(e) => {
            if (!bad) return;
            // The message stands under the field: no bubble of the browser's over it.
            e.preventDefault();
            setReveal(true);
            if (!document.activeElement?.matches(':invalid')) e.currentTarget.focus();
          }}
          onKeyDown={(e) => {
            if (e.altKey && e.key === 'ArrowDown') {
              e.preventDefault();
              openCalendar();
            }
          }}
          {...refusalOf(id, shown)}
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
            take(formatDayMonthYear(iso));
            input.current?.focus();
          }}
        />
      </div>
      <ErrorLine id={`${id}-error`} message={shown} />
    </div>
  );
}
