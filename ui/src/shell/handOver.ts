// In the desktop window every close of the store replaces the page's process:
// the lock screens run in one that never held the session. What they and the
// next opening must show goes to the next page in its address (the query
// `verrou`): the notes of forms not stored, an import's answer kept for the
// exchange screen, a restore's notice. None of them holds a code or a record's
// content: form titles, the native side's refusals and counts.
import { keptImport, settleImport, type ImportOutcome } from '../screens/exchange/importOutcome';
import type { ImportReport } from '../screens/exchange/model';
import { flushSaves, keptTold, tell, tellAgain, type Told } from '../lib/pendingSaves';

const handOverParam = 'verrou';

interface HandOver {
  told: readonly Told[];
  imported: ImportOutcome | null;
  notice: string | null;
}

let lockTold: Promise<void> | null = null;
let notice: string | null = null;

/**
 * Sends what the forms hold and keeps what is still not stored to be said,
 * once per lock: the root's lock and the window's hand-over both ask for it.
 */
export function flushForLock(): Promise<void> {
  lockTold ??= flushSaves().then((notes) => tell('lock', notes));
  return lockTold;
}

/** The store is open again: the next lock flushes anew, and no notice stands. */
export function storeOpened(): void {
  lockTold = null;
  notice = null;
}

/** The notice the unlock screen shows until the store opens (after a restore). */
export function keepNotice(text: string | null): void {
  notice = text;
}

export function keptNotice(): string | null {
  return notice;
}

/**
 * What the window's next page receives, null for nothing: asked by the window
 * once the store has closed.
 */
export async function handOver(): Promise<string | null> {
  await flushForLock();
  const kept: HandOver = { told: keptTold(), imported: keptImport(), notice };
  return kept.told.length > 0 || kept.imported || kept.notice ? JSON.stringify(kept) : null;
}

const isText = (v: unknown): v is string => typeof v === 'string';

function readTold(v: unknown): Told[] {
  if (!Array.isArray(v)) return [];
  return v.flatMap((t: Partial<Told>) => {
    if (typeof t !== 'object' || t === null || (t.at !== 'lock' && t.at !== 'leave')) return [];
    if (!(t.owner === null || isText(t.owner)) || !Array.isArray(t.notes)) return [];
    const notes = t.notes.filter(
      (n) =>
        typeof n === 'object' &&
        n !== null &&
        isText(n.form) &&
        (n.refusal === null || isText(n.refusal)) &&
        typeof n.restStored === 'boolean',
    );
    return notes.length > 0 ? [{ at: t.at, owner: t.owner, notes }] : [];
  });
}

function readImport(v: unknown): ImportOutcome | null {
  if (typeof v !== 'object' || v === null) return null;
  const o = v as { report?: unknown; error?: unknown };
  if (isText(o.error)) return { error: o.error };
  if (typeof o.report === 'object' && o.report !== null) return { report: o.report as ImportReport };
  return null;
}

/**
 * At the start of the page: takes what the page before it handed over out of
 * the address (which then reads without it) and gives each to the part that
 * shows it.
 */
export function receiveHandOver(): void {
  const url = new URL(window.location.href);
  const text = url.searchParams.get(handOverParam);
  if (text === null) return;
  url.searchParams.delete(handOverParam);
  window.history.replaceState(window.history.state, '', url.pathname + url.search + url.hash);
  let got: Partial<Record<keyof HandOver, unknown>>;
  try {
    got = JSON.parse(text) as typeof got;
  } catch {
    return;
  }
  if (typeof got !== 'object' || got === null) return;
  tellAgain(readTold(got.told));
  const imported = readImport(got.imported);
  if (imported) settleImport(imported);
  if (isText(got.notice)) notice = got.notice;
}
