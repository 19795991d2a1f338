// @vitest-environment happy-dom
import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { autosaveStateText, useAutosave, type Autosave } from './autosave';
import { dismissTold, flushSaves, heldNotes, savesSettled, setNoteOwner, toldNotes } from './pendingSaves';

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

/** The next save waits until the returned function answers it. */
function holdNextSave(): () => void {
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
  return () => finish();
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
    const finish = holdNextSave();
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

describe('leaving the form', () => {
  it('sends what was typed during a save once that save is answered', async () => {
    const finish = holdNextSave();
    show('Douleur lombaire');
    await advance(700);
    show('Douleur lombaire depuis trois semaines');
    act(() => render(null, host));
    expect(save).toHaveBeenCalledTimes(1);
    let settled = false;
    void savesSettled().then(() => (settled = true));
    await act(async () => finish());
    await advance(0);
    expect(save).toHaveBeenLastCalledWith('Douleur lombaire depuis trois semaines');
    expect(saved).toBe('Douleur lombaire depuis trois semaines');
    expect(settled).toBe(true);
    await advance(2000);
    expect(save).toHaveBeenCalledTimes(2);
  });

  it('sends nothing more when nothing was typed during the save under way', async () => {
    let finish!: () => void;
    save.mockImplementationOnce(() => new Promise<void>((resolve) => (finish = resolve)));
    show('Lyon');
    await advance(700);
    act(() => render(null, host));
    await act(async () => finish());
    await advance(2000);
    expect(save).toHaveBeenCalledTimes(1);
  });
});

interface Profile {
  weight: string;
  job: string;
  city: string;
}

describe('a refused field', () => {
  const labels = { Poids: 'weight', Profession: 'job' } as const;
  let stored: Profile;
  let seenProfile: Autosave<Profile>;
  let saveProfile: ReturnType<typeof vi.fn>;
  const refusal = (message: string) => ({ code: 'invalid', message, retryAfterSecs: null });

  function ProfileForm(props: { value: Profile }) {
    seenProfile = useAutosave(props.value, JSON.stringify(props.value) !== JSON.stringify(stored), saveProfile, {
      form: 'Profil du patient',
      stored,
      labels,
    });
    return null;
  }
  const showProfile = (value: Profile) => act(() => render(h(ProfileForm, { value }), host));

  beforeEach(() => {
    dismissTold();
    stored = { weight: '62.5', job: '', city: 'Paris' };
    // Checked in the native order: the first field out of bounds is the one named.
    saveProfile = vi.fn(async (v: Profile) => {
      if (Number(v.weight) > 500) throw refusal('Champ « Poids » : valeur invraisemblable (entre 1 et 500).');
      if (v.job.length > 20) throw refusal('Champ « Profession » : 20 caractères au plus.');
      if (v.city === '') throw refusal('Le profil est verrouillé.');
      stored = v;
    });
  });

  it.each([
    [
      'one refused field goes back to its stored value, the others are stored as typed',
      { weight: '600', job: 'Boulangère', city: 'Lyon' },
      [{ weight: '62.5', job: 'Boulangère', city: 'Lyon' }],
      { weight: '62.5', job: 'Boulangère', city: 'Lyon' },
    ],
    [
      'a second field refused in turn goes back too',
      { weight: '600', job: 'Boulangère et pâtissière', city: 'Lyon' },
      [
        { weight: '62.5', job: 'Boulangère et pâtissière', city: 'Lyon' },
        { weight: '62.5', job: '', city: 'Lyon' },
      ],
      { weight: '62.5', job: '', city: 'Lyon' },
    ],
    [
      'a refusal that names no field stores nothing',
      { weight: '70', job: 'Boulangère', city: '' },
      [],
      { weight: '62.5', job: '', city: 'Paris' },
    ],
  ])('%s; the form stays as typed and is not sent again', async (_, typed, rests, after) => {
    showProfile(typed);
    await advance(700);
    expect(saveProfile.mock.calls.map((c) => c[0])).toEqual([typed, ...rests]);
    expect(stored).toEqual(after);
    expect(seenProfile.state).toBe('error');
    expect(seenProfile.error).not.toBeNull();
    await advance(5000);
    expect(saveProfile).toHaveBeenCalledTimes(1 + rests.length);
  });

  it('shows the refusal beside the field it names, and the others under the form', async () => {
    showProfile({ weight: '600', job: 'Boulangère', city: 'Lyon' });
    await advance(700);
    expect(seenProfile.fieldError('weight')).toBe('Champ « Poids » : valeur invraisemblable (entre 1 et 500).');
    expect(seenProfile.fieldError('job')).toBeNull();
    expect(seenProfile.otherError(['weight', 'job'])).toBeNull();
    // A field not drawn shows nothing: its refusal goes under the form.
    expect(seenProfile.otherError(['job'])).toBe('Champ « Poids » : valeur invraisemblable (entre 1 et 500).');
    showProfile({ weight: '70', job: 'Boulangère', city: 'Lyon' });
    await advance(700);
    expect(seenProfile.error).toBeNull();
    expect(seenProfile.fieldError('weight')).toBeNull();
    expect(stored.weight).toBe('70');
  });

  it('a lock sends what waits, does not send a refused value again, and says what stands', async () => {
    showProfile({ weight: '600', job: '', city: 'Paris' });
    await advance(700);
    expect(heldNotes()).toEqual([
      { form: 'Profil du patient', refusal: 'Champ « Poids » : valeur invraisemblable (entre 1 et 500).', restStored: false },
    ]);
    showProfile({ weight: '600', job: 'Boulangère', city: 'Paris' });
    let notes: unknown;
    await act(async () => {
      notes = await flushSaves();
    });
    expect(stored).toEqual({ weight: '62.5', job: 'Boulangère', city: 'Paris' });
    expect(notes).toEqual([
      { form: 'Profil du patient', refusal: 'Champ « Poids » : valeur invraisemblable (entre 1 et 500).', restStored: true },
    ]);
    const sent = saveProfile.mock.calls.length;
    await act(async () => void (await flushSaves()));
    expect(saveProfile).toHaveBeenCalledTimes(sent);
  });

  it('typed back to what is stored, no refusal stands and nothing is held', async () => {
    showProfile({ weight: '600', job: '', city: 'Paris' });
    await advance(700);
    expect(heldNotes()).toHaveLength(1);
    showProfile({ weight: '62.5', job: '', city: 'Paris' });
    await advance(0);
    expect(heldNotes()).toEqual([]);
    expect(seenProfile.fieldError('weight')).toBeNull();
    expect(seenProfile.state).toBe('saved');
    expect(saveProfile).toHaveBeenCalledTimes(1);
  });

  it('a refusal met on the way out is told on the next screen, to the profile whose form it was', async () => {
    setNoteOwner('profil-a');
    showProfile({ weight: '600', job: 'Boulangère', city: 'Paris' });
    await advance(200);
    act(() => render(null, host));
    await advance(0);
    expect(stored).toEqual({ weight: '62.5', job: 'Boulangère', city: 'Paris' });
    const told = [
      {
        at: 'leave',
        notes: [{ form: 'Profil du patient', refusal: 'Champ « Poids » : valeur invraisemblable (entre 1 et 500).', restStored: true }],
        owner: 'profil-a',
      },
    ];
    expect(toldNotes('profil-a')).toEqual(told);
    // The store opened by another profile after a lock: dropped unread.
    expect(toldNotes('profil-b')).toEqual([]);
    expect(toldNotes('profil-a')).toEqual([]);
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
