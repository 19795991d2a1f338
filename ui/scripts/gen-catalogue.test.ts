import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { commandArgKeys, commandNames, pageCommandNames } from '../src/commands/catalogue.gen';
import { defaultInput, defaultOutput, renderCatalogue, validateCatalogue } from './gen-catalogue.mjs';

type Declared = { name: string; args: Array<{ key: string; kind: string }> };

const declared = JSON.parse(readFileSync(defaultInput, 'utf8')) as { commands: Declared[] };

describe('catalogue round trip', () => {
  it('carries the 148 unique command names in their declared order', () => {
    const names = declared.commands.map((c) => c.name);
    expect(names).toHaveLength(148);
    expect(new Set(names).size).toBe(148);
    expect([...commandNames]).toEqual(names);
  });

  it('lists the 142 commands the page calls', () => {
    const page = declared.commands.filter((c) => (c as Declared & { page: boolean }).page).map((c) => c.name);
    expect(page).toHaveLength(142);
    expect([...pageCommandNames]).toEqual(page);
  });

  it('carries every command argument key in its declared order', () => {
    const keys = Object.fromEntries(declared.commands.map((c) => [c.name, c.args.map((a) => a.key)]));
    expect(commandArgKeys).toEqual(keys);
  });

  it('leaves the generated module as the generator renders it', () => {
    const rendered = renderCatalogue(validateCatalogue(declared));
    expect(readFileSync(defaultOutput, 'utf8')).toBe(rendered);
  });
});

describe('validateCatalogue', () => {
  const ok = { name: 'patient_get', area: 'patients', page: true, args: [{ key: 'id', kind: 'text' }] };

  it.each([
    ['a name declared twice', [ok, ok], 'patient_get: declared twice'],
    ['a key declared twice', [{ ...ok, args: [ok.args[0], ok.args[0]] }], 'argument id declared twice'],
    ['an unknown kind', [{ ...ok, args: [{ key: 'id', kind: 'uuid' }] }], 'unknown kind "uuid"'],
    ['a name not in snake_case', [{ ...ok, name: 'patientGet' }], 'snake_case'],
    ['a key not in camelCase', [{ ...ok, args: [{ key: 'patient_id', kind: 'text' }] }], 'camelCase'],
    ['args that are not a list', [{ ...ok, args: {} }], 'args must be an array'],
    ['a missing page flag', [{ ...ok, page: undefined }], 'page must be true or false'],
  ])('refuses %s', (_label, commands, fault) => {
    expect(() => validateCatalogue({ commands })).toThrow(fault);
  });

  it('refuses a document without a command list', () => {
    expect(() => validateCatalogue({})).toThrow('"commands" must be an array');
  });

  it('types optional arguments as nullable keys that may be left out', () => {
    const text = renderCatalogue(
      validateCatalogue({
        commands: [
          { name: 'vault_status', page: true, args: [] },
          { name: 'app_info', page: false, args: [] },
          { name: 'mail_send', page: true, args: [{ key: 'invoiceId', kind: 'text' }, { key: 'subject', kind: 'optional_text' }] },
        ],
      }),
    );
    expect(text).toContain('vault_status: Record<string, never>;');
    expect(text).toContain('mail_send: { invoiceId: string; subject?: string | null };');
    expect(text).toContain('mail_send: ["invoiceId", "subject"],');
    expect(text).toContain('pageCommandNames: readonly CommandName[] = [\n  "vault_status",\n  "mail_send",\n];');
  });
});
