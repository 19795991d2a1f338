import { afterEach, describe, expect, it, vi } from 'vitest';
import { installUpdate, progressPercent, type UpdateProgress } from './model';

afterEach(() => vi.unstubAllGlobals());

describe('progressPercent', () => {
  it.each([
    [{ phase: 'download', downloaded: 84, total: 200 }, 42],
    [{ phase: 'download', downloaded: 1, total: 3 }, 33],
    [{ phase: 'download', downloaded: 250, total: 200 }, 100],
    [{ phase: 'download', downloaded: 84, total: null }, null],
    [{ phase: 'download', downloaded: 84, total: 0 }, null],
    [{ phase: 'backup', downloaded: 0, total: 200 }, null],
  ] as Array<[UpdateProgress, number | null]>)('%j gives %s', (p, want) => {
    expect(progressPercent(p)).toBe(want);
  });
});

describe('installUpdate', () => {
  it('passes the progress events of its own call only, and rejects with the failure', async () => {
    const page = new EventTarget();
    const send = (payload: unknown, event = 'update-progress') =>
      page.dispatchEvent(Object.assign(new Event('zuvi-event'), { detail: { event, payload } }));
    let answer = '{"ok":null}';
    const postMessage = vi.fn(async () => {
      send({ phase: 'check', downloaded: 0, total: null });
      send({ phase: 'download', downloaded: 5, total: 10 });
      send({ phase: 'download' }); // not a progress
      send({ phase: 'install', downloaded: 0, total: null }, 'other-event');
      return answer;
    });
    vi.stubGlobal('window', {
      webkit: { messageHandlers: { zuvi: { postMessage } } },
      addEventListener: page.addEventListener.bind(page),
      removeEventListener: page.removeEventListener.bind(page),
    });
    const seen: UpdateProgress[] = [];
    await installUpdate((p) => seen.push(p));
    send({ phase: 'install', downloaded: 0, total: null });
    expect(seen).toEqual([
      { phase: 'check', downloaded: 0, total: null },
      { phase: 'download', downloaded: 5, total: 10 },
    ]);

    answer = '{"err":{"code":"update","message":"Aucune mise à jour n\'est disponible pour le moment.","retryAfterSecs":null}}';
    await expect(installUpdate(() => undefined)).rejects.toMatchObject({
      code: 'update',
      message: "Aucune mise à jour n'est disponible pour le moment.",
    });
  });
});
