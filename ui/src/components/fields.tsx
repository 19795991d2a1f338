import type { ComponentChildren, RefObject } from 'preact';
import { useId, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { HelpPopover } from './HelpPopover';

export function FieldLabel(props: { id: string; label: string; required?: boolean; help?: string }) {
  return (
    <div class="field-label-row">
      <label class="field-label" for={props.id}>
        {props.label}
        {props.required && <span aria-hidden="true"> *</span>}
      </label>
      {props.help && <HelpPopover text={props.help} label={`Aide : ${props.label}`} />}
    </div>
  );
}

export interface TextFieldProps {
  label: string;
  value: string;
  onChange: (value: string) => void;
  type?: string;
  required?: boolean;
  help?: string;
  disabled?: boolean;
  /** For password inputs: "current-password" or "new-password"; other fields keep it off. */
  autoComplete?: string;
  /** A refusal of this field's value: shown under it, and the input marked invalid and described by it. */
  error?: string | null;
  /** The native bound of the text, held as the user types. */
  maxLength?: number;
}

/** The attributes that tie an input to the refusal shown under it. */
export function refusalOf(id: string, error: string | null | undefined) {
  return error ? { 'aria-invalid': true as const, 'aria-describedby': `${id}-error` } : {};
}

export function TextField(props: TextFieldProps) {
  const { label, value, onChange, type = 'text', required = false, help, disabled, autoComplete, error, maxLength } = props;
  const id = useId();
  return (
    <div class="field">
      <FieldLabel id={id} label={label} required={required} help={help} />
      <input
        id={id}
        class="field-input"
        type={type}
        value={value}
        required={required}
        disabled={disabled}
        autoComplete={autoComplete ?? 'off'}
        maxLength={maxLength}
        onInput={(e) => onChange(e.currentTarget.value)}
        {...refusalOf(id, error)}
      />
      <ErrorLine id={`${id}-error`} message={error} />
    </div>
  );
}

export interface FileFieldProps {
  label: string;
  /** The file types taken, as the input's `accept`: the native chooser offers them. */
  accept: string;
  /** The name of the file chosen, shown beside the button; null: none. */
  chosen: string | null;
  /** The input, once a file was chosen. */
  onChoose: (input: HTMLInputElement) => void;
  disabled?: boolean;
  /** The input itself, for a form that empties it once the file is sent. */
  inputRef?: RefObject<HTMLInputElement>;
  id?: string;
}

/** The native chooser reads the file types of the field that has the focus, so it takes it first. */
function open(input: HTMLInputElement | null) {
  input?.focus();
  input?.click();
}

/**
 * A file input under the page's own French control: the web view's reads
 * "Choose File" and "no file selected" on an English system. The input stays
 * the field (its label, the focus, Space or Enter to open the chooser), only
 * visually hidden; a click on the button opens the chooser too.
 */
export function FileField(props: FileFieldProps) {
  const { label, accept, chosen, onChoose, disabled, inputRef } = props;
  const ownId = useId();
  const ownInput = useRef<HTMLInputElement>(null);
  const id = props.id ?? ownId;
  const input = inputRef ?? ownInput;
  return (
    <div class="field">
      <FieldLabel id={id} label={label} />
      <div class="file-field">
        <input
          ref={input}
          id={id}
          type="file"
          class="visually-hidden"
          accept={accept}
          disabled={disabled}
          aria-describedby={`${id}-chosen`}
          onChange={(e) => onChoose(e.currentTarget)}
        />
        <span class="btn btn-secondary file-field-button" aria-hidden="true" onClick={() => open(input.current)}>
          Choisir un fichier
        </span>
        <span id={`${id}-chosen`} class="file-field-name">
          {chosen ?? 'Aucun fichier choisi'}
        </span>
      </div>
    </div>
  );
}

export interface TextAreaFieldProps {
  label: string;
  value: string;
  onChange: (value: string) => void;
  rows?: number;
  compactWhenEmpty?: boolean;
  /** As for `TextField`. */
  error?: string | null;
}

export function TextAreaField({ label, value, onChange, rows = 4, compactWhenEmpty = false, error }: TextAreaFieldProps) {
  const id = useId();
  const area = useRef<HTMLTextAreaElement>(null);
  const [focused, setFocused] = useState(false);
  useLayoutEffect(() => {
    const el = area.current;
    if (!compactWhenEmpty || !el) return;
    el.style.height = 'auto';
    el.style.height = `${el.scrollHeight + el.offsetHeight - el.clientHeight}px`;
  }, [value, focused, compactWhenEmpty]);
  return (
    <div class="field">
      <FieldLabel id={id} label={label} />
      <textarea
        ref={area}
        id={id}
        class="field-input"
        rows={compactWhenEmpty ? 1 : rows}
        autoComplete="off"
        value={value}
        onInput={(e) => onChange(e.currentTarget.value)}
        onFocus={() => setFocused(true)}
        onBlur={() => setFocused(false)}
        {...refusalOf(id, error)}
      />
      <ErrorLine id={`${id}-error`} message={error} />
    </div>
  );
}

export interface SelectFieldProps {
  label: string;
  value: string;
  onChange: (value: string) => void;
  options: ReadonlyArray<{ value: string; label: string }>;
  help?: string;
  /** As for `TextField`. */
  error?: string | null;
}

export function SelectField({ label, value, onChange, options, help, error }: SelectFieldProps) {
  const id = useId();
  return (
    <div class="field">
      <FieldLabel id={id} label={label} help={help} />
      <select
        id={id}
        class="field-input"
        value={value}
        onChange={(e) => onChange(e.currentTarget.value)}
        {...refusalOf(id, error)}
      >
        {options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
      <ErrorLine id={`${id}-error`} message={error} />
    </div>
  );
}

export interface NoteFieldProps {
  label: string;
  value: string;
  onChange: (value: string) => void;
  alert?: boolean;
}

/** A block that looks empty, filled, or filled with a warning; its text area grows with its content. */
export function NoteField({ label, value, onChange, alert = false }: NoteFieldProps) {
  const id = useId();
  const area = useRef<HTMLTextAreaElement>(null);
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${el.scrollHeight}px`;
  }, [value]);
  const filled = value.trim() !== '';
  const look = filled ? (alert ? 'note-field is-alert' : 'note-field is-filled') : 'note-field';
  return (
    <div class={look}>
      <label class="note-field-label" for={id}>
        <span class="note-field-dot" aria-hidden="true" />
        {label}
      </label>
      <textarea
        ref={area}
        id={id}
        rows={1}
        placeholder="Ajouter…"
        autoComplete="off"
        value={value}
        onInput={(e) => onChange(e.currentTarget.value)}
      />
    </div>
  );
}

export function ErrorLine({ message, id }: { message: string | null | undefined; id?: string }) {
  if (!message) return null;
  return (
    <p role="alert" class="error-line" id={id}>
      {message}
    </p>
  );
}

/** The status line under a form (autosave, success); nothing when the text is empty. */
export function StatusLine({ text, tone = 'muted' }: { text: string | null; tone?: 'muted' | 'primary' }) {
  if (!text) return null;
  return (
    <p role="status" class={tone === 'primary' ? 'status-line is-primary' : 'status-line'}>
      {text}
    </p>
  );
}

export function Field(props: { children: ComponentChildren }) {
  return <div class="field">{props.children}</div>;
}
