import { useId } from 'preact/hooks';
import type { Template } from '../../../commands/types';
import { templateCategories } from '../../../lib/labels';
import { expandShortcut } from '../../../lib/shortcut';
import { insertTemplate } from './model';

export interface TemplateTextAreaProps {
  label: string;
  value: string;
  onChange: (value: string) => void;
  rows?: number;
  category: string;
  templates: readonly Template[];
  disabled?: boolean;
  /** The native bound of the text, held as the user types. */
  maxLength?: number;
}

/** A text area that inserts the templates of its category, from a select or by a shortcut and Tab. */
export function TemplateTextArea({ label, value, onChange, rows = 4, category, templates, disabled, maxLength }: TemplateTextAreaProps) {
  const id = useId();
  const own = templates.filter((t) => t.category === category);

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== 'Tab' || e.shiftKey || own.length === 0) return;
    const el = e.currentTarget as HTMLTextAreaElement;
    const expanded = expandShortcut(el.value, el.selectionStart ?? el.value.length, own);
    if (!expanded) return;
    e.preventDefault();
    // The text and the caret change together, before the next key: a caret
    // placed at a later frame would send what is typed meanwhile to the end.
    el.value = expanded.text;
    el.setSelectionRange(expanded.caret, expanded.caret);
    onChange(expanded.text);
  };

  return (
    <div class="field">
      <div class="field-label-row template-label-row">
        <label class="field-label" for={id}>
          {label}
        </label>
        {own.length > 0 && (
          <select
            class="template-select"
            aria-label={`Insérer un modèle : ${templateCategories[category] ?? category}`}
            value=""
            disabled={disabled}
            onChange={(e) => {
              const chosen = own.find((t) => t.id === e.currentTarget.value);
              e.currentTarget.value = '';
              if (chosen) onChange(insertTemplate(value, chosen.content));
            }}
          >
            <option value="">Insérer un modèle...</option>
            {own.map((t) => (
              <option key={t.id} value={t.id}>
                {t.shortcut}
              </option>
            ))}
          </select>
        )}
      </div>
      <textarea
        id={id}
        class="field-input"
        rows={rows}
        autoComplete="off"
        value={value}
        disabled={disabled}
        maxLength={maxLength}
        onInput={(e) => onChange(e.currentTarget.value)}
        onKeyDown={onKeyDown}
      />
    </div>
  );
}
