// What the documents card and the two reference screens share: a list read
// from the native side and read again after each change, the form card with
// its two buttons, and the small buttons of a row.
import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { ErrorLine } from '../../components/fields';
import { OpenedForm } from '../../components/OpenedForm';
import { useAction, useRead } from '../../lib/reads';
import { revealRefusal } from '../../lib/refusal';
import { dangerButton, primaryButton, SectionCard, secondaryButton } from '../../components/structure';

/**
 * A list read by `read` (its latest version, so it may use the current
 * state) each time `load` is called. Only the newest read shows its list; a
 * read that succeeds clears the error, one that fails shows it and keeps the
 * shown list.
 */
export function useCommandList<T>(read: () => Promise<T[]>) {
  const list = useRead(read, [], { when: false, then: () => action.setError(null) });
  const action = useAction({ reads: [list] });
  return {
    list: list.value,
    error: action.error ?? list.error,
    setError: action.setError,
    load: list.reload,
    /** Runs one change: clears the error, shows a failure, reads the list again after a success. */
    change: (work: () => Promise<unknown>): Promise<boolean> => action.run(work),
  };
}

/**
 * A form in its card, saved by "Enregistrer" (disabled while saving) or left
 * by "Annuler". A refusal of its save is brought to the user: the field it
 * names (marked by the screen) takes the focus, else the message, shown above
 * the buttons, is scrolled into view.
 */
export function FormCard(props: {
  title: string;
  saving: boolean;
  onSave: () => void;
  onCancel: () => void;
  /** The refusal of the last save, null when none. */
  refusal?: string | null;
  /** A field of the form shows the refusal beside it. */
  refusalBeside?: boolean;
  /** The fields' values, and as they opened: while they differ, a lock or leaving by the menu says so. */
  values: unknown;
  opened: unknown;
  children: ComponentChildren;
}) {
  const box = useRef<HTMLFormElement>(null);
  const refusal = props.refusal ?? null;
  useLayoutEffect(() => {
    if (refusal !== null) revealRefusal(box.current);
  }, [refusal]);
  return (
    <SectionCard title={props.title}>
      <OpenedForm
        box={box}
        draft={{ title: props.title, values: props.values, opened: props.opened }}
        class="stack"
        noValidate
        onSubmit={(e) => {
          e.preventDefault();
          props.onSave();
        }}
      >
        {props.children}
        <ErrorLine message={props.refusalBeside ? null : refusal} />
        <div class="row">
          <button type="submit" class={primaryButton} disabled={props.saving}>
            Enregistrer
          </button>
          <button type="button" class={secondaryButton} onClick={props.onCancel}>
            Annuler
          </button>
        </div>
      </OpenedForm>
    </SectionCard>
  );
}

/** A small button of a list row; `name` is its accessible name when the text alone is ambiguous. */
export function RowButton(props: { text: string; name?: string; danger?: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      class={`${props.danger ? dangerButton : secondaryButton} btn-small`}
      aria-label={props.name}
      onClick={props.onClick}
    >
      {props.text}
    </button>
  );
}
