import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as api from './api';
import { commandArgKeys, pageCommandNames, type CommandName } from './catalogue.gen';

// Captures what each wrapper posts on the message channel.
let posted: Array<{ cmd: string; args: Record<string, unknown> }>;

beforeEach(() => {
  posted = [];
  const postMessage = vi.fn(async (text: string) => {
    posted.push(JSON.parse(text));
    return '{"ok":"réponse"}';
  });
  vi.stubGlobal('window', { webkit: { messageHandlers: { zuvi: { postMessage } } } });
});

afterEach(() => vi.unstubAllGlobals());

const snake = (camel: string) => camel.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`);
type Wrapper = (...args: unknown[]) => Promise<unknown>;
const wrappers = Object.entries(api as unknown as Record<string, Wrapper>);

// mail_send takes its optional subject and body as one edited message; tested below.
const notPositional = new Set(['mail_send']);

describe('command wrappers against the catalogue', () => {
  it('has exactly one wrapper per command the page calls, named after it', () => {
    const names = wrappers.map(([name]) => snake(name)).sort();
    expect(names).toEqual([...pageCommandNames].sort());
    expect(names).toHaveLength(142);
  });

  it.each(wrappers.filter(([name]) => !notPositional.has(snake(name))))(
    '%s posts its own command with the declared keys in order',
    async (name, wrapper) => {
      const command = snake(name) as CommandName;
      const keys = commandArgKeys[command];
      const values = keys.map((_, i) => `valeur-${i}`);
      await expect(wrapper(...values)).resolves.toBe('réponse');
      expect(posted).toHaveLength(1);
      expect(posted[0].cmd).toBe(command);
      expect(Object.keys(posted[0].args)).toEqual([...keys]);
      keys.forEach((key, i) => expect(posted[0].args[key], key).toBe(values[i]));
    },
  );

  it.each([
    ['patientList', 'patient_list', { query: null, recent: false }],
    ['invoiceList', 'invoice_list', { patientId: null, from: null, to: null }],
    ['contactList', 'contact_list', { search: null }],
    ['templateList', 'template_list', { category: null }],
    ['practitionerJournal', 'practitioner_journal', { practitionerId: null, limit: 200 }],
  ])('%s sends null (and its defaults) for missing optional values', async (name, command, args) => {
    await (api as unknown as Record<string, Wrapper>)[name]();
    expect(posted).toEqual([{ cmd: command, args }]);
  });

  it('mail_send leaves subject and body out without an edited message', async () => {
    await api.mailSend('f1', 'JVBE');
    await api.mailSend('f1', 'JVBE', null);
    await api.mailSend('f1', 'JVBE', { subject: 'Votre facture', body: 'Bonjour' });
    expect(posted.map((p) => p.cmd)).toEqual(['mail_send', 'mail_send', 'mail_send']);
    expect(posted[0].args).toEqual({ invoiceId: 'f1', pdfBase64: 'JVBE' });
    expect(posted[1].args).toEqual({ invoiceId: 'f1', pdfBase64: 'JVBE' });
    expect(Object.keys(posted[2].args)).toEqual([...commandArgKeys.mail_send]);
    expect(posted[2].args).toEqual({ invoiceId: 'f1', pdfBase64: 'JVBE', subject: 'Votre facture', body: 'Bonjour' });
  });
});
