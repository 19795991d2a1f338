import type { ComponentChildren, RefObject } from 'preact';
import { useId, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { HelpPopover } from './HelpPopover';
import { secondaryButton } from './structure';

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

/**
 * A file input the page draws its own control for: WebKit's own reads
 * "Choose File" on an English system, to the eye and to a screen reader. It
 * is kept out of sight, out of the accessibility tree and out of the Tab
 * order; the control that opens it (`openFileInput`) names it in
 * `data-file-input`, by which the window reads the field's file types.
 */
export function HiddenFileInput(props: {
  id: string;
  accept: string;
  disabled?: boolean;
  inputRef: RefObject<HTMLInputElement>;
  onChoose: (input: HTMLInputElement) => void;
}) {
  return (
    <input
      ref={props.inputRef}
      id={props.id}
      type="file"
      class="visually-hidden"
      tabIndex={-1}
      aria-hidden="true"
      accept={props.accept}
      disabled={props.disabled}
      onChange={(e) => props.onChoose(e.currentTarget)}
    />
  );
}

/**
 * Opens the chooser of `input` from `opener`, a control that carries
 * `data-file-input` with the input's id: the window asks the focused control
 * which field it opens (WebKit hands on only its MIME types, not its name
 * endings), so the opener takes the focus first.
 */
export function openFileInput(opener: HTMLElement, input: HTMLInputElement | null) {
  opener.focus();
  input?.click();
}

/**
 * A file field: the page's own French button, named by the field's label and
 * described by the name of the file chosen ("Aucun fichier choisi"), reached
 * by Tab and opened by Space, Enter or a click; the input behind it is hidden.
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
        <button
          id={id}
          type="button"
          class={secondaryButton}
          disabled={disabled}
          aria-describedby={`${id}-chosen`}
          data-file-input={`${id}-input`}
          onClick={(e) => openFileInput(e.currentTarget, input.current)}
        >
          Choisir un fichier
        </button>
        <span id={`${id}-chosen`} class="file-field-name">
          {chosen ?? 'Aucun fichier choisi'}
        </span>
        <HiddenFileInput id={`${id}-input`} accept={accept} disabled={disabled} inputRef={input} onChoose={onChoose} />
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
