import type { JSX, RefObject } from 'preact';
import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';
import { registerForm, sameJson } from '../lib/pendingSaves';

/**
 * What a form saved by its button holds: its title as the user sees it, its
 * fields' values now and as they opened (or were last saved). While the user
 * has changed a field and the values differ from how they opened, a lock, the
 * window's close or leaving by the menu would drop them: the menu asks first,
 * a lock says so once the store is open again.
 */
export interface Draft {
  title: string;
  values: unknown;
  opened: unknown;
}

/** Controls drawn as buttons that change a value: a click or a key on them is typing too. */
const choiceControls = '[role=radio], [role=checkbox], [role=switch], [role=option]';

/**
 * Registers `draft`, drawn in `box` (a form or a dialog), while it is drawn.
 * A value the page itself puts in the fields (a default read once the form
 * opened, a record loaded) is not typing: the form holds something only once
 * the user changed one of its controls since it last opened.
 */
export function useDraftIn(box: RefObject<HTMLElement>, draft: Draft | null): void {
  const latest = useRef(draft);
  latest.current = draft;
  const opened = useRef<string | undefined>(undefined);
  const touched = useRef(false);
  const openedNow = draft === null ? undefined : JSON.stringify(draft.opened);
  // Opened again (saved, cancelled, another record): what was typed before is no longer held.
  if (openedNow !== opened.current) {
    opened.current = openedNow;
    touched.current = false;
  }

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const typed = () => {
      touched.current = true;
    };
    const chose = (e: Event) => {
      if (e.target instanceof Element && e.target.closest(choiceControls)) typed();
    };
    el.addEventListener('input', typed);
    el.addEventListener('change', typed);
    el.addEventListener('click', chose);
    el.addEventListener('keydown', chose);
    return () => {
      el.removeEventListener('input', typed);
      el.removeEventListener('change', typed);
      el.removeEventListener('click', chose);
      el.removeEventListener('keydown', chose);
    };
  }, []);

  useEffect(() => {
    const held = () => {
      const d = latest.current;
      return d !== null && touched.current && !sameJson(d.values, d.opened) ? { form: d.title, refusal: null, restStored: false } : null;
    };
    return registerForm({ held, flush: async () => held() });
  }, []);
}

export type FormProps = JSX.IntrinsicElements['form'] & {
  /**
   * What the form holds until its button saves it; null for a form that
   * keeps nothing once left (a search, a download, a code asked for an
   * action) or that saves as typed (`useAutosave` holds it).
   */
  draft: Draft | null;
  /** The caller's own reference to the form, when it needs one. */
  box?: RefObject<HTMLFormElement>;
};

/** The page's form: every form is drawn with it, so none is dropped without a word. */
export function Form(props: FormProps) {
  const own = useRef<HTMLFormElement>(null);
  const { box = own, draft, ...rest } = props;
  useDraftIn(box, draft);
  return <form {...rest} ref={box} />;
}
