import { useLayoutEffect, useRef, useState } from 'preact/hooks';

/**
 * An inline confirmation in place of the button that asks for it. Opened, the
 * focus goes into it (its first input, else its element marked
 * data-initial-focus, the safe choice); Escape inside it cancels like its own
 * cancel button, and the focus goes back to the button that opened it.
 */
export function useInlineConfirmation(onCancel?: () => void) {
  const [open, setOpen] = useState(false);
  const opener = useRef<HTMLButtonElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const returning = useRef(false);

  // In the commit that draws it, not a frame later: a key pressed meanwhile would go to the page.
  useLayoutEffect(() => {
    if (open) {
      box.current?.querySelector<HTMLElement>('input:not([disabled]), [data-initial-focus]')?.focus();
    } else if (returning.current) {
      returning.current = false;
      opener.current?.focus();
    }
  }, [open]);

  const cancel = () => {
    returning.current = true;
    setOpen(false);
    onCancel?.();
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== 'Escape') return;
    // Escape ends here, not also in a dialog around the screen.
    e.preventDefault();
    e.stopPropagation();
    cancel();
  };

  return { open, ask: () => setOpen(true), cancel, opener, box, onKeyDown };
}
