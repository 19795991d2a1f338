// @vitest-environment happy-dom
// The rules every screen's reads and writes get from one place, each against
// what a hand-made copy got wrong: a late answer drawn over a newer one, a
// follow-up run after the screen went, a stored value drawn over typing, a
// list not read again after the write that changed it.
import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useAction, useFormRead, useRead, type Action, type FormRead, type Read } from './reads';

/** A promise the test answers (or refuses) when it chooses. */
function later<T>() {
  let answer!: (value: T) => void;
  let refuse!: (failure: unknown) => void;
  const promise = new Promise<T>((resolve, reject) => {
    answer = resolve;
    refuse = reject;
  });
  return { promise, answer, refuse };
}

type Answer<T> = ReturnType<typeof later<T>>;

/** A stand-in command: each call waits for the test to answer it. */
function command<T>() {
  const calls: Array<Answer<T>> = [];
  return {
    calls,
    call: () => {
      const one = later<T>();
      calls.push(one);
      return one.promise;
    },
  };
}

interface Profile {
  name: string;
  city: string;
}

let host: HTMLElement;
let list: Read<string[]>;
let profile: FormRead<Profile, Profile>;
let action: Action;

function ListScreen(props: { read: () => Promise<string[]>; dep: number }) {
  list = useRead(props.read, [props.dep]);
  action = useAction({ reads: [list] });
  return h('p', { 'aria-busy': action.busy }, (list.value ?? []).join(','));
}

function ProfileScreen(props: { read: () => Promise<Profile> }) {
  profile = useFormRead(props.read, [], { initial: { name: '', city: '' } });
  return null;
}

async function answered<T>(one: Answer<T>, value: T) {
  await act(async () => {
    one.answer(value);
    await one.promise;
  });
}

beforeEach(() => {
  host = document.createElement('div');
});
afterEach(() => {
  act(() => render(null, host));
});

interface Case {
  rule: string;
  check: () => Promise<void>;
}

const cases: Case[] = [
  {
    rule: 'an older read answered after a newer one is dropped',
    check: async () => {
      const reads = command<string[]>();
      act(() => render(h(ListScreen, { read: reads.call, dep: 1 }), host));
      act(() => render(h(ListScreen, { read: reads.call, dep: 2 }), host));
      expect(reads.calls).toHaveLength(2);
      await answered(reads.calls[1], ['new']);
      await answered(reads.calls[0], ['old']);
      expect(list.value).toEqual(['new']);
      expect(host.textContent).toBe('new');
    },
  },
  {
    rule: 'new inputs are pending from the drawing that brings them until their own answer',
    check: async () => {
      const reads = command<string[]>();
      act(() => render(h(ListScreen, { read: reads.call, dep: 1 }), host));
      await answered(reads.calls[0], ['year 1']);
      expect(list.pending).toBe(false);
      act(() => render(h(ListScreen, { read: reads.call, dep: 2 }), host));
      expect(list.pending).toBe(true);
      expect(list.value).toEqual(['year 1']);
      await answered(reads.calls[1], ['year 2']);
      expect(list.pending).toBe(false);
    },
  },
  {
    rule: "a write's outcome shown at once is not replaced by a read asked before it",
    check: async () => {
      const reads = command<string[]>();
      act(() => render(h(ListScreen, { read: reads.call, dep: 1 }), host));
      act(() => list.set(['written']));
      await answered(reads.calls[0], ['before the write']);
      expect(list.value).toEqual(['written']);
    },
  },
  {
    rule: 'an action answered after its screen went runs no follow-up and reads nothing',
    check: async () => {
      const reads = command<string[]>();
      act(() => render(h(ListScreen, { read: reads.call, dep: 1 }), host));
      await answered(reads.calls[0], ['a']);
      const write = later<string>();
      const followed: string[] = [];
      let outcome: boolean | undefined;
      act(() => {
        void action.run(() => write.promise, (r) => followed.push(r)).then((ok) => (outcome = ok));
      });
      act(() => render(null, host));
      await answered(write, 'done');
      expect(followed).toEqual([]);
      expect(outcome).toBe(false);
      expect(reads.calls).toHaveLength(1);
    },
  },
  {
    rule: 'a field typed while the form is read keeps what was typed; the others take the answer',
    check: async () => {
      const reads = command<Profile>();
      act(() => render(h(ProfileScreen, { read: reads.call }), host));
      act(() => profile.set({ name: 'Typed' }));
      await answered(reads.calls[0], { name: 'Stored', city: 'Lyon' });
      expect(profile.form).toEqual({ name: 'Typed', city: 'Lyon' });
      expect(profile.stored).toEqual({ name: 'Stored', city: 'Lyon' });
    },
  },
  {
    rule: 'a field typed before a read again and not stored yet is kept from its answer',
    check: async () => {
      const reads = command<Profile>();
      act(() => render(h(ProfileScreen, { read: reads.call }), host));
      await answered(reads.calls[0], { name: 'Stored', city: 'Lyon' });
      act(() => profile.set({ city: 'Nantes' }));
      act(() => void profile.reload());
      await answered(reads.calls[1], { name: 'Renamed', city: 'Lyon' });
      expect(profile.form).toEqual({ name: 'Renamed', city: 'Nantes' });
    },
  },
  {
    rule: "a save's reply is drawn over the form only when nothing was typed during the save",
    check: async () => {
      const reads = command<Profile>();
      act(() => render(h(ProfileScreen, { read: reads.call }), host));
      await answered(reads.calls[0], { name: 'Stored', city: 'Lyon' });
      act(() => profile.set({ name: ' Sent ' }));
      const save = later<Profile>();
      act(() => void profile.store(() => save.promise, { follow: profile.form }));
      act(() => profile.set({ city: 'Typed meanwhile' }));
      await answered(save, { name: 'Sent', city: 'Lyon' });
      expect(profile.form).toEqual({ name: ' Sent ', city: 'Typed meanwhile' });
      expect(profile.stored).toEqual({ name: 'Sent', city: 'Lyon' });
      const again = later<Profile>();
      act(() => void profile.store(() => again.promise, { follow: profile.form }));
      await answered(again, { name: 'Sent', city: 'Typed meanwhile' });
      expect(profile.form).toEqual({ name: 'Sent', city: 'Typed meanwhile' });
    },
  },
  {
    rule: 'a successful write reads again what it changes, and shows the new answer',
    check: async () => {
      const reads = command<string[]>();
      act(() => render(h(ListScreen, { read: reads.call, dep: 1 }), host));
      await answered(reads.calls[0], ['a']);
      let done!: Promise<boolean>;
      act(() => {
        done = action.run(() => Promise.resolve());
      });
      await act(async () => {
        await Promise.resolve();
      });
      expect(reads.calls).toHaveLength(2);
      expect(action.busy).toBe(true);
      await answered(reads.calls[1], ['a', 'b']);
      await act(async () => {
        expect(await done).toBe(true);
      });
      expect(host.textContent).toBe('a,b');
      expect(action.busy).toBe(false);
    },
  },
  {
    rule: 'a refused write says why and reads nothing again',
    check: async () => {
      const reads = command<string[]>();
      act(() => render(h(ListScreen, { read: reads.call, dep: 1 }), host));
      await answered(reads.calls[0], ['a']);
      let outcome: boolean | undefined;
      await act(async () => {
        void action.run(() => Promise.reject({ code: 'invalid', message: 'Refusé.' })).then((ok) => (outcome = ok));
        await Promise.resolve();
      });
      expect(action.error).toBe('Refusé.');
      expect(reads.calls).toHaveLength(1);
      expect(outcome).toBe(false);
    },
  },
];

describe('reads and actions', () => {
  it.each(cases)('$rule', async ({ check }) => {
    await check();
  });
});
