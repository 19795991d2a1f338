import type { ComponentChildren } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { focusGiver, tabStops } from './focus';
import { useDraftIn, type Draft } from './Form';

export interface ModalDialogProps {
  /** The dialog's accessible name. */
  label: string;
  /** Class of the dialog element, which is only the frame around its card. */
  class: string;
  /** Absent (or undefined while it may not close): Escape and the backdrop leave it open. */
  onClose?: () => void;
  /** The element that takes the focus on opening; the dialog itself, which names it, when none. */
  initialFocus?: (dialog: HTMLDialogElement) => HTMLElement | null | undefined;
  /**
   * What the user fills in it, as for a form (`Form`); null when it holds
   * nothing to keep or its fields are in a `Form` of their own. The page
   * behind is inert, so only a lock or the window's close can drop it.
   */
  draft: Draft | null;
  children: ComponentChildren;
}

const isRadio = (el: Element): el is HTMLInputElement =>
  el instanceof HTMLInputElement && el.type === 'radio' && el.name !== '';

/** Both in one radio group, which is a single Tab stop. */
const sameStop = (a: Element, b: Element) =>
  a === b || (isRadio(a) && isRadio(b) && a.name === b.name && a.form === b.form);


/** Where the focus enters the stop of `el`: the checked button of a radio group. */
function entry(root: HTMLElement, el: HTMLElement): HTMLElement {
  if (!isRadio(el)) return el;
  return tabStops(root).find((o) => sameStop(o, el) && (o as HTMLInputElement).checked) ?? el;
}

/**
 * The page's modal dialog: the native element on the top layer, so the page
 * behind is inert. Tab and Shift+Tab go round inside it (the browser alone
 * would let the focus leave the page at either end); Escape and a press on
 * the backdrop call `onClose`; when it goes away the focus goes back to the
 * element that had it before.
 */
export function ModalDialog(props: ModalDialogProps) {
  const box = useRef<HTMLDialogElement>(null);
  const latest = useRef(props);
  latest.current = props;
  useDraftIn(box, props.draft);

  useLayoutEffect(() => {
    const dialog = box.current!;
    const giveBack = focusGiver();
    if (!dialog.open) {
      if (typeof dialog.showModal === 'function') dialog.showModal();
      else dialog.setAttribute('open', '');
    }
    (latest.current.initialFocus?.(dialog) ?? dialog).focus();

    // On the document, so the keys are seen wherever the focus is, even on a
    // button that was just disabled. A prevented Escape keydown also keeps the
    // browser from closing the element by itself.
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        latest.current.onClose?.();
        return;
      }
      if (e.key !== 'Tab' || e.altKey || e.ctrlKey || e.metaKey) return;
      const stops = tabStops(dialog);
      const active = document.activeElement;
      if (stops.length === 0) {
        e.preventDefault();
        dialog.focus();
        return;
      }
      const first = stops[0];
      const last = stops[stops.length - 1];
      if (!e.shiftKey && active !== null && sameStop(active, last)) {
        e.preventDefault();
        entry(dialog, first).focus();
      } else if (e.shiftKey && (active === dialog || (active !== null && sameStop(active, first)))) {
        e.preventDefault();
        entry(dialog, last).focus();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      // Closed first: while it is modal, the opener is inert and cannot take the focus.
      if (dialog.open && typeof dialog.close === 'function') dialog.close();
      giveBack();
    };
  }, []);

  return (
    <dialog
      ref={box}
      class={props.class}
      aria-label={props.label}
      tabIndex={-1}
      onCancel={(e) => {
        e.preventDefault();
        latest.current.onClose?.();
      }}
      onPointerDown={(e) => {
        // The element itself is hit only outside its card: on the backdrop.
        if (e.target === e.currentTarget) latest.current.onClose?.();
      }}
    >
      {props.children}
    </dialog>
  );
}

/**
 * A modal card: its content scrolls inside the window's height while
 * `actions` (the buttons, and the messages about them) stay in view below it.
 */
export function ModalCard(props: {
  label: string;
  wide?: boolean;
  onClose?: () => void;
  initialFocus?: ModalDialogProps['initialFocus'];
  draft: Draft | null;
  actions?: ComponentChildren;
  children: ComponentChildren;
}) {
  return (
    <ModalDialog
      label={props.label}
      class={props.wide ? 'modal-dialog is-wide' : 'modal-dialog'}
      onClose={props.onClose}
      initialFocus={props.initialFocus}
      draft={props.draft}
    >
      <div class="modal">
        <div class="modal-body stack">{props.children}</div>
        {props.actions && <div class="modal-actions">{props.actions}</div>}
      </div>
    </ModalDialog>
  );
}
