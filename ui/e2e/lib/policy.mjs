// The content security policy exactly as the native side sends it, read from
// its source so that the two can never differ.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { repoDir } from './paths.mjs';

export function nativePolicy(source = readFileSync(resolve(repoDir, 'app/platform/assets.cpp'), 'utf8')) {
  const start = source.indexOf('kPolicy =');
  if (start < 0) throw new Error('assets.cpp: kPolicy not found');
  const end = source.indexOf(';\n', start);
  const literal = source.slice(start, end);
  const parts = [...literal.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]);
  if (parts.length === 0) throw new Error('assets.cpp: kPolicy has no text');
  return parts.join('');
}
