// @vitest-environment happy-dom
// The page's root: the first screen comes from the state read before anything
// is drawn, and the shell is loaded only once a lock screen is used.
import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { click, control, sentOf, settle, setUp, tearDown, type, type Harness } from '../screens/harness';
import { AppRoot, readRootState, type RootState } from './AppRoot';

const shellLoads = vi.hoisted(() => ({ count: 0 }));
vi.mock('./AppShell', () => {
  shellLoads.count += 1;
  return { AppShell: () => h('p', { id: 'shell' }, 'le cabinet') };
});

let t: Harness;
beforeEach(() => {
  t = setUp();
});
afterEach(() => tearDown(t));

const reply = (value: unknown) => () => Promise.resolve(JSON.stringify(value));

describe('readRootState', () => {
  it.each([
    ['a locked store', reply({ ok: { state: 'locked', lockoutSecs: 0 } }), { phase: 'unlock', lockoutSecs: 0, error: '' }],
    ['a locked-out store', reply({ ok: { state: 'locked', lockoutSecs: 42 } }), { phase: 'unlock', lockoutSecs: 42, error: '' }],
    ['no store yet', reply({ ok: { state: 'uninitialized', lockoutSecs: 0 } }), { phase: 'setup', lockoutSecs: 0, error: '' }],
    [
      'a refused read',
      reply({ err: { code: 'internal', message: 'Le fichier du coffre est illisible ou corrompu.' } }),
      { phase: 'error', lockoutSecs: 0, error: 'Le fichier du coffre est illisible ou corrompu.' },
    ],
    [
      'a broken channel',
      () => Promise.reject('channel closed'),
      { phase: 'error', lockoutSecs: 0, error: "Erreur inattendue : la demande n'a pas abouti." },
    ],
  ])('reads %s from the reply asked before the page ran, and asks nothing more', async (_, early, expected) => {
    expect(await readRootState(early())).toEqual(expected);
    expect(t.sent).toEqual([]);
  });

  it('asks vault_status itself when nothing was asked before', async () => {
    t.answers.vault_status = () => ({ ok: { state: 'locked', lockoutSecs: 0 } });
    expect(await readRootState()).toEqual({ phase: 'unlock', lockoutSecs: 0, error: '' });
    expect(sentOf(t, 'vault_status')).toHaveLength(1);
  });
});

describe('AppRoot', () => {
  const locked: RootState = { phase: 'unlock', lockoutSecs: 0, error: '' };

  it('draws the unlock screen at once and loads the shell only when the user starts on it', async () => {
    act(() => render(h(AppRoot, { first: locked }), t.host));
    // Drawn in the same turn, with no command waited for.
    expect(t.host.querySelector('h1')?.textContent).toBe('Talvero Zuvi');
    expect(control(t, "Code d'ouverture")).toBeTruthy();
    await settle(5000);
    expect(shellLoads.count).toBe(0);
    expect(t.sent).toEqual([]);

    act(() => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'B' }));
    });
    await vi.dynamicImportSettled();
    expect(shellLoads.count).toBe(1);

    t.answers.vault_unlock = () => ({ ok: null });
    await type(t, "Code d'ouverture", 'Bleu-Cobalt-42');
    await click(t, 'Ouvrir');
    await vi.dynamicImportSettled();
    await settle();
    expect(t.host.querySelector('#shell')?.textContent).toBe('le cabinet');
    expect(shellLoads.count).toBe(1);
  });

  it('opens on the shell when the store is already open (the page was loaded again)', async () => {
    const first = await readRootState(reply({ ok: { state: 'unlocked', lockoutSecs: 0 } })());
    expect(first.phase).toBe('unlocked');
    act(() => render(h(AppRoot, { first }), t.host));
    expect(t.host.querySelector('#shell')?.textContent).toBe('le cabinet');
  });
});
