import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CommandError, callCommand, toCommandError } from './client';

// What the page shows for the native side's plain texts (English, for developers).
const unreadable = "Erreur inattendue : la demande n'a pas abouti.";

// Stands in for the native side of the web view's message channel.
let postMessage: ReturnType<typeof vi.fn>;

beforeEach(() => {
  postMessage = vi.fn();
  vi.stubGlobal('window', { webkit: { messageHandlers: { zuvi: { postMessage } } } });
});

afterEach(() => {
  vi.unstubAllGlobals();
});

async function failureOf(p: Promise<unknown>): Promise<CommandError> {
  try {
    await p;
  } catch (e) {
    expect(e).toBeInstanceOf(CommandError);
    return e as CommandError;
  }
  throw new Error('the call did not fail');
}

describe('callCommand', () => {
  it('posts the command name and its arguments as one JSON text', async () => {
    postMessage.mockResolvedValue('{"ok":true}');
    await callCommand('vault_unlock', { code: '4821' });
    await callCommand('vault_status');
    expect(postMessage).toHaveBeenCalledTimes(2);
    expect(postMessage.mock.calls[0]).toEqual(['{"cmd":"vault_unlock","args":{"code":"4821"}}']);
    expect(postMessage.mock.calls[1]).toEqual(['{"cmd":"vault_status","args":{}}']);
  });

  it('keeps optional arguments sent as null and leaves out those not given', async () => {
    postMessage.mockResolvedValue('{"ok":[]}');
    await callCommand('patient_list', { query: null, recent: false });
    await callCommand('mail_send', { invoiceId: 'f1', pdfBase64: 'JVBE' });
    expect(JSON.parse(postMessage.mock.calls[0][0])).toEqual({ cmd: 'patient_list', args: { query: null, recent: false } });
    expect(JSON.parse(postMessage.mock.calls[1][0]).args).toEqual({ invoiceId: 'f1', pdfBase64: 'JVBE' });
  });

  it.each([
    ['an object', '{"ok":{"version":"0.4.8","name":"Talvero Zuvi"}}', { version: '0.4.8', name: 'Talvero Zuvi' }],
    ['null', '{"ok":null}', null],
    ['zero', '{"ok":0}', 0],
    ['false', '{"ok":false}', false],
    ['an empty text', '{"ok":""}', ''],
    ['an array', '{"ok":[1,2]}', [1, 2]],
    ['an envelope already parsed', { ok: 'déjà lu' }, 'déjà lu'],
  ])('resolves with the value of an ok envelope holding %s', async (_label, reply, value) => {
    postMessage.mockResolvedValue(reply);
    await expect(callCommand('app_info')).resolves.toEqual(value);
  });

  it.each([
    [
      'a coded error with its wait',
      '{"err":{"code":"locked_out","message":"Trop d\'essais.","retryAfterSecs":42}}',
      ['locked_out', "Trop d'essais.", 42],
    ],
    ['a coded error without a wait', '{"err":{"code":"bad_code","message":"Code incorrect."}}', ['bad_code', 'Code incorrect.', null]],
    ['a null wait', '{"err":{"code":"locked_out","message":"Patientez.","retryAfterSecs":null}}', ['locked_out', 'Patientez.', null]],
    ['a plain text', '{"err":"missing key code"}', ['internal', unreadable, null]],
    ['a code without a message', '{"err":{"code":"invalid"}}', ['internal', 'Erreur inattendue.', null]],
    ['a number', '{"err":7}', ['internal', 'Erreur inattendue.', null]],
    ['null', '{"err":null}', ['internal', 'Erreur inattendue.', null]],
  ])('rejects an err envelope holding %s', async (_label, reply, [code, message, retry]) => {
    postMessage.mockResolvedValue(reply);
    const e = await failureOf(callCommand('app_info'));
    expect([e.code, e.message, e.retryAfterSecs]).toEqual([code, message, retry]);
  });

  it.each([
    ['a text that is not JSON', 'oops'],
    ['an empty object', '{}'],
    ['a JSON array', '[{"ok":1}]'],
    ['a bare JSON value', '3'],
    ['undefined', undefined],
    ['null', null],
  ])('rejects a reply that is not an envelope: %s', async (_label, reply) => {
    postMessage.mockResolvedValue(reply);
    const e = await failureOf(callCommand('app_info'));
    expect([e.code, e.message]).toEqual(['internal', 'Erreur inattendue.']);
  });

  it.each([
    ['a text', 'invalid args for command vault_unlock', ['internal', unreadable]],
    ['a coded object', { code: 'locked', message: 'Coffre verrouillé.' }, ['locked', 'Coffre verrouillé.']],
    ['an Error', new TypeError('boom'), ['internal', 'Erreur inattendue.']],
  ])('turns a rejected post holding %s into a CommandError', async (_label, failure, expected) => {
    postMessage.mockRejectedValue(failure);
    const e = await failureOf(callCommand('app_info'));
    expect([e.code, e.message]).toEqual(expected);
  });

  // What a paste from some editors, or a text cut inside an emoji, holds.
  const grin = '\u{1F600}';
  it.each([
    ['a high half alone', 'Mar\ud83dtin', 'Mar\ufffdtin'],
    ['a low half alone', 'Mar\ude00tin', 'Mar\ufffdtin'],
    ['a low half before a high one', 'Mar\udc00\ud800tin', 'Mar\ufffd\ufffdtin'],
    ['a high half as the 200th character', `${'a'.repeat(199)}${grin}`.slice(0, 200), `${'a'.repeat(199)}\ufffd`],
    ['a whole pair', `Zoé ${grin}`, `Zoé ${grin}`],
  ])('sends %s as a well-formed text, in every string of the arguments', async (_label, typed, sent) => {
    postMessage.mockResolvedValue('{"ok":null}');
    await callCommand('patient_list', { query: typed, recent: false });
    await callCommand('consultation_create', { patientId: 'p', input: { consultation_date: '2026-03-10', anamnesis_text: typed } });
    await callCommand('social_table_set', { year: 2026, lines: [{ label: typed }] });
    for (const [text] of postMessage.mock.calls as [string][]) {
      expect(text).not.toMatch(/\\ud[89a-f]/i);
      expect(text.isWellFormed()).toBe(true);
    }
    const [list, note, table] = postMessage.mock.calls.map(([text]) => JSON.parse(text as string).args);
    expect(list.query).toBe(sent);
    expect(note.input.anamnesis_text).toBe(sent);
    expect(table.lines[0].label).toBe(sent);
  });

  it('refuses a name outside the catalogue without posting', async () => {
    postMessage.mockResolvedValue('{"ok":null}');
    const call = callCommand as (name: string, args?: object) => Promise<unknown>;
    const e = await failureOf(call('drop_everything', {}));
    expect(e.code).toBe('internal');
    expect(e.message).toContain('drop_everything');
    await failureOf(call('toString'));
    await failureOf(call('__proto__'));
    expect(postMessage).not.toHaveBeenCalled();
  });

  it('fails as internal when the page runs outside the web view', async () => {
    vi.stubGlobal('window', {});
    const e = await failureOf(callCommand('app_info'));
    expect([e.code, e.message]).toEqual(['internal', 'Erreur inattendue.']);
  });

  it('settles each call with its own reply', async () => {
    const resolvers: Array<(v: string) => void> = [];
    postMessage.mockImplementation(() => new Promise<string>((r) => resolvers.push(r)));
    const first = callCommand('patient_get', { id: 'a' });
    const second = callCommand('patient_get', { id: 'b' });
    await Promise.resolve();
    resolvers[1]('{"ok":"b"}');
    resolvers[0]('{"err":{"code":"not_found","message":"Introuvable."}}');
    await expect(second).resolves.toBe('b');
    expect((await failureOf(first)).code).toBe('not_found');
  });
});

describe('toCommandError', () => {
  it.each([
    ['a coded object', { code: 'weak_code', message: 'Code trop simple.' }, ['weak_code', 'Code trop simple.', null]],
    ['a locked_out object', { code: 'locked_out', message: 'Patientez.', retryAfterSecs: 30 }, ['locked_out', 'Patientez.', 30]],
    ['a text', 'Command vault_unlok not found', ['internal', unreadable, null]],
    ['a message without a code', { message: 'seul' }, ['internal', 'Erreur inattendue.', null]],
    ['a non-text code', { code: 3, message: 'x' }, ['internal', 'Erreur inattendue.', null]],
    ['undefined', undefined, ['internal', 'Erreur inattendue.', null]],
  ])('makes %s into the expected error', (_label, failure, expected) => {
    const e = toCommandError(failure);
    expect([e.code, e.message, e.retryAfterSecs]).toEqual(expected);
  });

  it('returns a CommandError unchanged', () => {
    const e = new CommandError('locked', 'Verrouillé.');
    expect(toCommandError(e)).toBe(e);
  });
});
