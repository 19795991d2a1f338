import { describe, expect, it } from 'vitest';
import { keyGroups } from './recoveryKey';

describe('keyGroups', () => {
  it.each([
    ['0E6A-CF8A-91B2', ['0E6A-', 'CF8A-', '91B2']],
    ['0E6ACF8A', ['0E6ACF8A']],
    ['', []],
    // A doubled dash stays with its group: the text shown is the key as given.
    ['AB--CD', ['AB-', '-', 'CD']],
  ])('%j is laid out as %j', (key, groups) => {
    expect(keyGroups(key)).toEqual(groups);
  });

  it('puts a whole key of ten groups back together unchanged', () => {
    const key = 'D2A2-0E60-CF8A-91B2-7C3D-4E5F-A1B2-C3D4-E5F6-0789';
    const groups = keyGroups(key);
    expect(groups).toHaveLength(10);
    expect(groups.join('')).toBe(key);
    expect(groups.slice(0, -1).every((g) => /^[0-9A-F]{4}-$/.test(g))).toBe(true);
  });
});
