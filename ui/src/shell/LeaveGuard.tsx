import type { VNode } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { ModalCard } from '../components/dialog';
import { dangerButton, linkButton, secondaryButton } from '../components/structure';
import {
  dismissTold,
  flushSaves,
  heldNotes,
  noteText,
  onTold,
  toldNotes,
  type FormNote,
} from '../lib/pendingSaves';
import { revealRefusal } from '../lib/refusal';

export const leaveTitle = 'Quitter sans enregistrer ?';

/**
 * Leaving a screen by a menu. Nothing is asked while every open form is
 * stored or on its way (a form that goes away sends what it holds). A form
 * that holds a refusal, or a form filled and not saved yet, first sends what
 * waits; whatever is still not stored is then said in a dialog, which leaves
 * or stays. Staying brings the refusal to the user.
 */
export function useLeaveGuard(): { leave: (go: () => void) => void; dialog: VNode | null } {
  const [asking, setAsking] = useState<{ notes: FormNote[]; go: () => void } | null>(null);
  const [stayed, setStayed] = useState(0);
  const checking = useRef(false);

  // After the dialog gave the focus back to the menu, on the field the refusal names.
  useLayoutEffect(() => {
    if (stayed > 0) revealRefusal(document.querySelector('main'));
  }, [stayed]);

  const leave = (go: () => void) => {
    if (heldNotes().length === 0) {
      go();
      return;
    }
    if (checking.current) return;
    checking.current = true;
    void flushSaves()
      .then((notes) => (notes.length === 0 ? go() : setAsking({ notes, go })))
      .finally(() => {
        checking.current = false;
      });
  };

  const stay = () => {
    setAsking(null);
    setStayed((n) => n + 1);
  };

  const dialog = asking && (
    <ModalCard
      label={leaveTitle}
      onClose={stay}
      draft={null}
      initialFocus={(d) => d.querySelector<HTMLElement>('[data-stay]')}
      actions={
        <div class="row">
          <button type="button" class={secondaryButton} data-stay onClick={stay}>
            Rester
          </button>
          <button
            type="button"
            class={dangerButton}
            onClick={() => {
              setAsking(null);
              asking.go();
            }}
          >
            Quitter sans enregistrer
          </button>
        </div>
      }
    >
      <h2>{leaveTitle}</h2>
      {asking.notes.map((note, i) => (
        <p key={i}>{noteText(note, 'now')}</p>
      ))}
    </ModalCard>
  );

  return { leave, dialog };
}

/**
 * What could not be stored at a lock or on leaving a form, said over the
 * screens until closed, to the profile `reader` whose forms they were.
 */
export function ToldNotice(props: { reader: string }) {
  const { reader } = props;
  const [told, setTold] = useState(() => toldNotes(reader));
  useLayoutEffect(() => {
    setTold(toldNotes(reader));
    return onTold(() => setTold(toldNotes(reader)));
  }, [reader]);
  if (told.length === 0) return null;
  return (
    <div class="notice-warning" role="alert">
      {told.map((t, i) => (
        <div key={i} class="stack-tight">
          <p>
            <strong>{t.at === 'lock' ? 'Au verrouillage :' : 'En quittant le formulaire :'}</strong>
          </p>
          {t.notes.map((note, j) => (
            <p key={j}>{noteText(note, 'after')}</p>
          ))}
        </div>
      ))}
      <div>
        <button type="button" class={linkButton} onClick={dismissTold}>
          Fermer
        </button>
      </div>
    </div>
  );
}
