// An import's answer outlives the screen that asked for it: a merge can take
// long enough for the page to lock, or the user to go elsewhere, and its
// answer (the report, or why it stopped halfway and how to add the rest) is
// then shown when the exchange screen is back.
import type { ImportReport } from './model';

export type ImportOutcome = { report: ImportReport } | { error: string };

let kept: ImportOutcome | null = null;
let receiver: ((outcome: ImportOutcome) => void) | null = null;

/** Hands the outcome to the exchange screen on show, or keeps it for the next one. */
export function settleImport(outcome: ImportOutcome): void {
  if (receiver) receiver(outcome);
  else kept = outcome;
}

/** The outcome no screen has shown yet. */
export function keptImport(): ImportOutcome | null {
  return kept;
}

/** The mounted screen's receiver; a kept outcome comes at once. Returns the detach. */
export function receiveImport(take: (outcome: ImportOutcome) => void): () => void {
  receiver = take;
  if (kept) {
    const outcome = kept;
    kept = null;
    take(outcome);
  }
  return () => {
    if (receiver === take) receiver = null;
  };
}
