// Saves still on their way to the native side. Commands run concurrently
// there, so a screen that loads records another screen was saving on its way
// out waits for those saves first: it then reads what was typed last.
//
// Every open form also registers here: an autosaving form what it runs to
// send what it still holds, a form saved by its button (`Form`) whether it
// holds anything not saved yet. Before the store is locked or the window closes,
// `flushSaves` sends what each form still holds and waits for the answers,
// since a closed store refuses a late save; what could not be stored is said
// to the user once they can read it (`tell`).

/** Whether two form values hold the same fields and texts: how a form tells it differs from how it opened. */
export const sameJson = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

const pending = new Set<Promise<unknown>>();

/** Registers a save; returns it unchanged. */
export function trackSave<T>(save: Promise<T>): Promise<T> {
  pending.add(save);
  const done = () => {
    pending.delete(save);
  };
  save.then(done, done);
  return save;
}

/** Resolves once every registered save has settled, including saves registered meanwhile. */
export async function savesSettled(): Promise<void> {
  while (pending.size > 0) await Promise.allSettled([...pending]);
}

/** What an open form could not store, or would lose if it went away now. */
export interface FormNote {
  /** The form, by the title the user sees on it. */
  form: string;
  /** The native refusal that still stands; null for a form filled and not saved yet. */
  refusal: string | null;
  /** With a refusal: whether what it does not name was stored all the same. */
  restStored: boolean;
}

export interface OpenForm {
  /** Sends what waits and resolves once it is answered, with what is still not stored. */
  flush: () => Promise<FormNote | null>;
  /** What leaving now would not store, without sending anything. */
  held: () => FormNote | null;
}

const forms = new Set<OpenForm>();

/** Registers an open form; returns the unregistration. */
export function registerForm(form: OpenForm): () => void {
  forms.add(form);
  return () => {
    forms.delete(form);
  };
}

/**
 * Sends every pending save now and resolves once all of them are answered,
 * with what is still not stored (refusals, forms not saved yet). Never rejects.
 */
export async function flushSaves(): Promise<FormNote[]> {
  const outcomes = await Promise.allSettled([...forms].map((form) => form.flush()));
  await savesSettled();
  return outcomes.flatMap((o) => (o.status === 'fulfilled' && o.value ? [o.value] : []));
}

/** What the open forms would not store if they went away now. */
export function heldNotes(): FormNote[] {
  return [...forms].flatMap((form) => form.held() ?? []);
}

/** Notes to say once the user can read them: after a lock, once the store is open again. */
export interface Told {
  at: 'lock' | 'leave';
  notes: readonly FormNote[];
  /** The profile that was working on those forms: only it is told. */
  owner: string | null;
}

let told: Told[] = [];
let owner: string | null = null;
const listeners = new Set<() => void>();

/** The profile the shell has open: notes told from now on are its own. */
export function setNoteOwner(id: string | null): void {
  owner = id;
}

/** Keeps `notes` to be said; the shell shows them as soon as it is drawn. */
export function tell(at: Told['at'], notes: readonly FormNote[]): void {
  if (notes.length === 0) return;
  told = [...told, { at, notes, owner }];
  for (const listener of listeners) listener();
}

/** Every note not yet dismissed, whoever it belongs to: what goes to the window's next page. */
export function keptTold(): readonly Told[] {
  return told;
}

/** Keeps notes told by the page before this one, each for the profile it named. */
export function tellAgain(list: readonly Told[]): void {
  if (list.length === 0) return;
  told = [...told, ...list];
  for (const listener of listeners) listener();
}

/**
 * The notes not yet dismissed that belong to profile `reader`; those of
 * another profile (the store opened by someone else after a lock) are
 * dropped unread: they name that profile's forms and refusals.
 */
export function toldNotes(reader: string): readonly Told[] {
  const own = told.filter((t) => t.owner === reader);
  if (own.length !== told.length) told = own;
  return own;
}

/** The user has read them. */
export function dismissTold(): void {
  told = [];
  for (const listener of listeners) listener();
}

/** Calls `listener` at each change of the notes; returns the unsubscription. */
export function onTold(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** The sentence of one note, before leaving (`now`) or once it happened (`after`). */
export function noteText(note: FormNote, when: 'now' | 'after'): string {
  const form = `« ${note.form} »`;
  if (note.refusal === null) {
    return when === 'now'
      ? `${form} est rempli mais pas encore enregistré.`
      : `${form} était rempli mais pas encore enregistré : il n'a pas été gardé.`;
  }
  const fate = note.restStored
    ? when === 'now'
      ? "Cette valeur n'est pas enregistrée ; le reste l'est."
      : "Cette valeur n'a pas été enregistrée ; le reste l'a été."
    : when === 'now'
      ? 'Ces modifications ne sont pas enregistrées.'
      : "Ces modifications n'ont pas été enregistrées.";
  return `${form} : ${note.refusal} ${fate}`;
}
