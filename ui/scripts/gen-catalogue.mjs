// Turns the one declaration of the native commands (app/catalogue.json) into
// typed constants for the page, so a misspelt command or argument key fails
// the type check instead of reaching the native side.
import { readFileSync, renameSync, writeFileSync, existsSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const defaultInput = resolve(here, '../../app/catalogue.json');
export const defaultOutput = resolve(here, '../src/commands/catalogue.gen.ts');

// TypeScript type of each argument kind; optional kinds may be null or left out.
const kindTypes = {
  text: { type: 'string', optional: false },
  optional_text: { type: 'string | null', optional: true },
  year: { type: 'number', optional: false },
  integer: { type: 'number', optional: false },
  optional_integer: { type: 'number | null', optional: true },
  boolean: { type: 'boolean', optional: false },
  optional_boolean: { type: 'boolean | null', optional: true },
  json: { type: 'unknown', optional: false },
  optional_json: { type: 'unknown', optional: true },
  record_late: { type: 'unknown', optional: false },
  record_on_reading: { type: 'unknown', optional: false },
};

const namePattern = /^[a-z][a-z0-9]*(_[a-z0-9]+)*$/;
const keyPattern = /^[a-z][A-Za-z0-9]*$/;

/** Checks the parsed catalogue; returns its commands or throws with every fault found. */
export function validateCatalogue(doc) {
  const faults = [];
  const commands = doc && Array.isArray(doc.commands) ? doc.commands : null;
  if (!commands) throw new Error('catalogue: "commands" must be an array');
  const seen = new Set();
  commands.forEach((c, i) => {
    const where = `command #${i}`;
    if (!c || typeof c.name !== 'string' || !namePattern.test(c.name)) {
      faults.push(`${where}: name must be snake_case text`);
      return;
    }
    if (seen.has(c.name)) faults.push(`${c.name}: declared twice`);
    seen.add(c.name);
    if (typeof c.page !== 'boolean') faults.push(`${c.name}: page must be true or false`);
    if (!Array.isArray(c.args)) {
      faults.push(`${c.name}: args must be an array`);
      return;
    }
    const keys = new Set();
    for (const a of c.args) {
      if (!a || typeof a.key !== 'string' || !keyPattern.test(a.key)) {
        faults.push(`${c.name}: argument key must be camelCase text`);
        continue;
      }
      if (keys.has(a.key)) faults.push(`${c.name}: argument ${a.key} declared twice`);
      keys.add(a.key);
      if (!Object.hasOwn(kindTypes, a.kind)) faults.push(`${c.name}.${a.key}: unknown kind ${JSON.stringify(a.kind)}`);
    }
  });
  if (faults.length) throw new Error(`catalogue:\n  ${faults.join('\n  ')}`);
  return commands;
}

/** Renders the TypeScript module for a validated list of commands. */
export function renderCatalogue(commands) {
  const q = (s) => JSON.stringify(s);
  const lines = [
    '// Generated from app/catalogue.json by scripts/gen-catalogue.mjs; do not edit.',
    '',
    'export const commandNames = [',
    ...commands.map((c) => `  ${q(c.name)},`),
    '] as const;',
    '',
    'export type CommandName = (typeof commandNames)[number];',
    '',
    '/** The commands the page calls; the others exist for the native side only. */',
    'export const pageCommandNames: readonly CommandName[] = [',
    ...commands.filter((c) => c.page).map((c) => `  ${q(c.name)},`),
    '];',
    '',
    'export const commandArgKeys: { readonly [N in CommandName]: readonly string[] } = {',
    ...commands.map((c) => `  ${c.name}: [${c.args.map((a) => q(a.key)).join(', ')}],`),
    '};',
    '',
    'export interface CommandArgs {',
    ...commands.map((c) => {
      if (c.args.length === 0) return `  ${c.name}: Record<string, never>;`;
      const fields = c.args.map((a) => {
        const k = kindTypes[a.kind];
        return `${a.key}${k.optional ? '?' : ''}: ${k.type}`;
      });
      return `  ${c.name}: { ${fields.join('; ')} };`;
    }),
    '}',
    '',
  ];
  return lines.join('\n');
}

/** Writes the module only when its text changed, through a temporary sibling. */
export function writeIfChanged(path, text) {
  if (existsSync(path) && readFileSync(path, 'utf8') === text) return false;
  const tmp = `${path}.${process.pid}.tmp`;
  writeFileSync(tmp, text);
  renameSync(tmp, path);
  return true;
}

function main() {
  const input = process.argv[2] ? resolve(process.argv[2]) : defaultInput;
  const output = process.argv[3] ? resolve(process.argv[3]) : defaultOutput;
  const commands = validateCatalogue(JSON.parse(readFileSync(input, 'utf8')));
  writeIfChanged(output, renderCatalogue(commands));
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    main();
  } catch (e) {
    console.error(e instanceof Error ? e.message : e);
    process.exit(1);
  }
}
