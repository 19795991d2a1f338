// For the tests that check a page constant against the native one it mirrors.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

// Vitest runs from ui/.
const root = join(process.cwd(), '..');

/** The integer value of `constexpr … name = value;` in a native file. */
export function native(file: string, name: string): number {
  const found = new RegExp(`\\b${name}\\s*=\\s*([0-9']+)`).exec(readFileSync(join(root, file), 'utf8'));
  if (!found) throw new Error(`${name} not found in ${file}`);
  return Number(found[1].replaceAll("'", ''));
}
