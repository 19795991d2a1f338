// @vitest-environment happy-dom
// What the window's page hands to the next one when its process is replaced
// at a lock, and how the next one takes it from its address.
import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { dismissTold, registerForm, setNoteOwner, toldNotes, type FormNote } from '../lib/pendingSaves';
import { receiveImport, settleImport, type ImportOutcome } from '../screens/exchange/importOutcome';
import { settle, setUp, tearDown, type Harness } from '../screens/harness';
import { AppRoot } from './AppRoot';
import { flushForLock, handOver, keepNotice, keptNotice, receiveHandOver, storeOpened } from './handOver';

vi.mock('./AppShell', () => ({ AppShell: () => h('p', { id: 'shell' }, 'le cabinet') }));

const note: FormNote = { form: 'Nouveau praticien', refusal: null, restStored: false };
const stopped: ImportOutcome = {
  error: "L'import a été arrêté par le verrouillage : 12 patients ajoutés. Le même fichier ajoute le reste.",
};
const restored = "La sauvegarde du 17/12/2026 à 09:00 a été restaurée. Ouvrez-la avec le code qu'elle avait à cette date.";

let forms: Array<() => void> = [];
let t: Harness;

/** An open form that still holds `held` whenever it is flushed. */
function openForm(held: FormNote | null) {
  const flush = vi.fn(async () => held);
  forms.push(registerForm({ flush, held: () => held }));
  return flush;
}

/** Takes an import outcome kept for the exchange screen, if any. */
function takeImport(): ImportOutcome | null {
  let got: ImportOutcome | null = null;
  receiveImport((outcome) => (got = outcome))();
  return got;
}

function at(address: string) {
  window.history.replaceState(null, '', address);
}

beforeEach(() => {
  t = setUp();
  at('/index.html');
  storeOpened();
  dismissTold();
  takeImport();
  setNoteOwner('profil-a');
});

afterEach(() => {
  for (const unregister of forms) unregister();
  forms = [];
  tearDown(t);
});

describe('handOver', () => {
  it('hands over nothing when nothing is to be shown', async () => {
    openForm(null);
    expect(await handOver()).toBeNull();
  });

  it("hands over the lock's notes, an import's answer no screen showed, and the restore's notice", async () => {
    openForm(note);
    settleImport(stopped);
    keepNotice(restored);
    const text = await handOver();
    expect(JSON.parse(text ?? '')).toEqual({
      told: [{ at: 'lock', notes: [note], owner: 'profil-a' }],
      imported: stopped,
      notice: restored,
    });
  });

  it("flushes the forms once per lock, whether the root's lock came first or not", async () => {
    const flush = openForm(note);
    await flushForLock();
    await handOver();
    expect(flush).toHaveBeenCalledTimes(1);
    expect(toldNotes('profil-a')).toHaveLength(1);
    // The store opened again: the next lock sends what the forms hold anew.
    storeOpened();
    await handOver();
    expect(flush).toHaveBeenCalledTimes(2);
  });
});

describe("the root's lock", () => {
  it('sends the forms anew at each lock, also after a lock that left the store open', async () => {
    const flush = openForm(null);
    t.answers.vault_lock = () => ({ err: { code: 'internal', message: 'Le disque est plein.' } });
    t.answers.vault_status = () => ({ ok: { state: 'unlocked', lockoutSecs: 0 } });
    act(() => render(h(AppRoot, { first: { phase: 'unlocked', lockoutSecs: 0, error: '' } }), t.host));
    for (const locks of [1, 2]) {
      // A key, then the inactivity lock.
      act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' })));
      await settle(75 * 60_000);
      await vi.dynamicImportSettled();
      await settle();
      expect(t.sent.filter((s) => s.cmd === 'vault_lock')).toHaveLength(locks);
      expect(flush).toHaveBeenCalledTimes(locks);
    }
  });
});

describe('receiveHandOver', () => {
  it('gives each part what the page before handed over, and the address reads without it', async () => {
    openForm(note);
    settleImport(stopped);
    keepNotice(restored);
    const text = (await handOver()) ?? '';
    for (const unregister of forms) unregister();
    forms = [];
    storeOpened();
    dismissTold();
    takeImport();

    at(`/index.html?verrou=${encodeURIComponent(text)}`);
    receiveHandOver();
    expect(window.location.pathname + window.location.search).toBe('/index.html');
    expect(toldNotes('profil-a')).toEqual([{ at: 'lock', notes: [note], owner: 'profil-a' }]);
    expect(takeImport()).toEqual(stopped);
    expect(keptNotice()).toBe(restored);

    // The unlock screen of the new page says the restore at once.
    act(() => render(h(AppRoot, { first: { phase: 'unlock', lockoutSecs: 0, error: '' } }), t.host));
    await settle();
    expect(t.host.textContent).toContain(restored);
  });

  it('keeps notes for the profile that wrote them only', () => {
    const told = [{ at: 'lock', notes: [note], owner: 'profil-b' }];
    at(`/index.html?verrou=${encodeURIComponent(JSON.stringify({ told, imported: null, notice: null }))}`);
    receiveHandOver();
    expect(toldNotes('profil-a')).toEqual([]);
  });

  it.each([
    ['a text that is no JSON', 'pas du JSON'],
    ['notes of another shape', JSON.stringify({ told: [{ at: 'lock', owner: 'profil-a', notes: [{ form: 3 }] }] })],
    ['a list', JSON.stringify([note])],
  ])('drops %s, and the address still reads without it', (_, text) => {
    at(`/index.html?rechargee&verrou=${encodeURIComponent(text)}`);
    receiveHandOver();
    expect(window.location.search).toBe('?rechargee=');
    expect(toldNotes('profil-a')).toEqual([]);
    expect(takeImport()).toBeNull();
    expect(keptNotice()).toBeNull();
  });
});
