// @vitest-environment happy-dom
import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { autosaveStateText, useAutosave, type Autosave } from './autosave';
import { flushSaves } from './pendingSaves';

// A form as the screens write it: enabled while the value differs from the last saved one.
let seen: Autosave<string>;
let saved: string;
function Form(props: { value: string; save: (v: string) => Promise<unknown> }) {
  seen = useAutosave(props.value, props.value !== saved, props.save, { form: 'Essai' });
  return null;
}

let host: HTMLElement;
let save: ReturnType<typeof vi.fn>;

function show(value: string) {
  act(() => render(h(Form, { value, save }), host));
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  host = document.createElement('div');
  saved = '';
  save = vi.fn(async (v: string) => {
    saved = v;
  });
});

afterEach(() => {
  act(() => render(null, host));
  vi.useRealTimers();
});

describe('useAutosave', () => {
  it('saves once, 700 ms after the last of several quick changes', async () => {
    show('a');
    await advance(300);
    show('ab');
    await advance(300);
    show('abc');
    await advance(699);
    expect(save).not.toHaveBeenCalled();
    expect(seen.state).toBe('idle');
    await advance(1);
    expect(save).toHaveBeenCalledTimes(1);
    expect(save).toHaveBeenCalledWith('abc');
    expect(seen.state).toBe('saved');
    await advance(2000);
    expect(save).toHaveBeenCalledTimes(1);
  });

  it('does not try a failed value again until it changes, then saves the new one', async () => {
    save.mockRejectedValueOnce(new Error('refusé'));
    show('x');
    await advance(700);
    expect(seen.state).toBe('error');
    await advance(5000);
    expect(save).toHaveBeenCalledTimes(1);
    show('xy');
    await advance(700);
    expect(save).toHaveBeenCalledTimes(2);
    expect(save).toHaveBeenLastCalledWith('xy');
    expect(seen.state).toBe('saved');
  });

  it('flush forgets the failure and saves at once', async () => {
    save.mockRejectedValueOnce(new Error('refusé'));
    show('x');
    await advance(700);
    expect(seen.state).toBe('error');
    await act(async () => seen.flush());
    await advance(0);
    expect(save).toHaveBeenCalledTimes(2);
    expect(seen.state).toBe('saved');
  });

  it('waits for a running save, then saves a value edited meanwhile 700 ms after it ended', async () => {
    let finish!: () => void;
    save.mockImplementationOnce(
      (v: string) =>
        new Promise<void>((resolve) => {
          finish = () => {
            saved = v;
            resolve();
          };
        }),
    );
    show('a');
    await advance(700);
    expect(seen.state).toBe('saving');
    show('ab');
    await advance(2000);
    expect(save).toHaveBeenCalledTimes(1);
    await act(async () => finish());
    await advance(0);
    expect(seen.state).toBe('saved');
    await advance(699);
    expect(save).toHaveBeenCalledTimes(1);
    await advance(1);
    expect(save).toHaveBeenCalledTimes(2);
    expect(save).toHaveBeenLastCalledWith('ab');
  });

  it('saves on the way out when the form goes away 200 ms after an edit', async () => {
    show('a');
    await advance(200);
    act(() => render(null, host));
    expect(save).toHaveBeenCalledWith('a');
    await advance(1000);
    expect(save).toHaveBeenCalledTimes(1);
  });

  it('does nothing while there is nothing to save', async () => {
    saved = 'même';
    show('même');
    await advance(2000);
    act(() => render(null, host));
    expect(save).not.toHaveBeenCalled();
  });
});

describe('flushSaves', () => {
  /** A save that waits until the test answers it. */
  function heldSave() {
    const answers: Array<() => void> = [];
    save.mockImplementation(
      (v: string) =>
        new Promise<void>((resolve) => {
          answers.push(() => {
            saved = v;
            resolve();
          });
        }),
    );
    return answers;
  }

  it('sends a value still waiting for its delay at once and resolves only once it is answered', async () => {
    const answers = heldSave();
    show('note');
    await advance(100);
    let done = false;
    const flushed = flushSaves().then(() => {
      done = true;
    });
    await act(async () => undefined);
    expect(save).toHaveBeenCalledWith('note');
    expect(done).toBe(false);
    await act(async () => answers[0]());
    await flushed;
    expect(done).toBe(true);
    // The timer of the edit no longer fires a second save.
    await advance(2000);
    expect(save).toHaveBeenCalledTimes(1);
  });

  it('waits for the save under way, then sends what was typed meanwhile, once', async () => {
    const answers = heldSave();
    show('a');
    await advance(700);
    show('ab');
    const flushed = flushSaves();
    await act(async () => answers[0]());
    await act(async () => undefined);
    expect(save).toHaveBeenLastCalledWith('ab');
    await act(async () => answers[1]());
    await flushed;
    expect(save).toHaveBeenCalledTimes(2);
    await advance(2000);
    expect(save).toHaveBeenCalledTimes(2);
  });

  it('tries a failed value once more, and sends nothing for a form with nothing to save', async () => {
    save.mockRejectedValueOnce(new Error('refusé'));
    show('x');
    await advance(700);
    expect(seen.state).toBe('error');
    await act(async () => void (await flushSaves()));
    expect(save).toHaveBeenCalledTimes(2);
    expect(seen.state).toBe('saved');
    await act(async () => void (await flushSaves()));
    expect(save).toHaveBeenCalledTimes(2);
  });
});

describe('autosaveStateText', () => {
  it.each([
    ['idle', null],
    ['saving', 'Enregistrement...'],
    ['saved', 'Enregistré automatiquement.'],
    ['error', "L'enregistrement automatique a échoué : voir le message ci-dessus."],
  ] as const)('%s → %j', (state, text) => expect(autosaveStateText(state)).toBe(text));
});
