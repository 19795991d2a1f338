import { useRef } from 'preact/hooks';
import { Form, type FormProps } from './Form';
import { useFocusInside } from './focus';

/**
 * A form opened in place of what asked for it (a button): it takes the focus
 * as it is drawn and gives it back as it goes (`useFocusInside`); `box`, the
 * caller's own reference to the form, when it needs one.
 */
export function OpenedForm(props: FormProps) {
  const own = useRef<HTMLFormElement>(null);
  const { box = own, ...rest } = props;
  useFocusInside(box);
  return <Form {...rest} box={box} />;
}
