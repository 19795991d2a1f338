import type { JSX } from 'preact';
import { useRef } from 'preact/hooks';
import { useFocusInside } from './focus';

/**
 * A form opened in place of what asked for it (a button): it takes the focus
 * as it is drawn and gives it back as it goes (`useFocusInside`).
 */
export function OpenedForm(props: JSX.IntrinsicElements['form']) {
  const box = useRef<HTMLFormElement>(null);
  useFocusInside(box);
  return <form {...props} ref={box} />;
}
