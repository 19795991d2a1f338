import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { refusalOf } from './fields';

export interface TypedFieldOptions {
  /** The input's id, which its label and message name. */
  id: string;
  required: boolean;
  disabled?: boolean;
  /** The value the field stands for, in its stored form ("" for none). */
  value: string;
  /** Receives a stored form only: a text that says no value is never passed on. */
  onChange: (value: string) => void;
  /** The value a text says ("" for a blank text), or null when it says none. */
  read: (text: string) => string | null;
  /** The text that shows a value. */
  show: (value: string) => string;
  /** Said under the field once it is left while its text says no value. */
  refusal: string;
  /** A refusal of the value from outside, as for `TextField`. */
  error?: string | null;
}

/**
 * What a field that reads what is typed (dates, times) shares: the text as
 * typed, passed on once it says a value, shown in the stored form once the
 * field is left, and a text that says none marked invalid, said under the
 * field and stopping its form's submission.
 */
export function useTypedField(options: TypedFieldOptions) {
  const { id, required, disabled, value, onChange, read, show, refusal, error } = options;
  const input = useRef<HTMLInputElement>(null);
  // What was typed, and the value it says (the value it was typed over while it
  // says none). A value that moves from outside — loaded, a delay chosen, a
  // refusal — replaces the text.
  const draft = useRef({ text: show(value), base: value });
  if (draft.current.base !== value) draft.current = { text: show(value), base: value };
  const [, redraw] = useState(0);
  const [reveal, setReveal] = useState(false);
  const text = draft.current.text;
  const bad = read(text) === null;

  const take = (next: string) => {
    const said = read(next);
    draft.current = { text: next, base: said ?? value };
    redraw((n) => n + 1);
    setReveal(false);
    if (said !== null && said !== value) onChange(said);
  };

  useLayoutEffect(() => {
    input.current?.setCustomValidity(bad ? refusal : '');
  }, [bad, refusal]);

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
  // says no value stops their submission here, before their handler runs. It
  // reads the text as it is at the submission: one set by an effect would still
  // stop a submission sent by Enter before the frame after the text was mended.
  useLayoutEffect(() => {
    const stop = (e: Event) => {
      const el = input.current;
      if (!stillBad.current || !el || e.target !== el.form) return;
      if (!e.defaultPrevented) el.focus();
      e.preventDefault();
      e.stopPropagation();
      setReveal(true);
    };
    document.addEventListener('submit', stop, true);
    return () => document.removeEventListener('submit', stop, true);
  }, []);

  const typed = (e: Event) => {
    const now = (e.currentTarget as HTMLInputElement).value;
    if (now !== draft.current.text) take(now);
  };
  const handlers = {
    onInput: typed,
    // A change made without an input event (the WebDriver's clear) is read too.
    onChange: typed,
    onBlur: () => {
      const said = read(text);
      if (said) draft.current = { text: show(said), base: said };
      redraw((n) => n + 1);
      if (bad && pressing.current) revealAfterPress.current = true;
      else setReveal(bad);
    },
    onInvalid: (e: Event) => {
      if (!bad) return;
      // The message stands under the field: no bubble of the browser's over it.
      e.preventDefault();
      setReveal(true);
      if (!document.activeElement?.matches(':invalid')) (e.currentTarget as HTMLInputElement).focus();
    },
  };

  const message = bad && reveal ? refusal : error;
  // What the text input takes: one text field, its own handlers and the refusal it describes.
  const inputProps = {
    ref: input,
    id,
    class: 'field-input',
    type: 'text',
    value: text,
    required,
    disabled,
    autoComplete: 'off',
    ...handlers,
    ...refusalOf(id, message),
  };
  return { input, take, message, inputProps };
}
