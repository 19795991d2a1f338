import { useEffect, useState } from 'preact/hooks';
import type { CommandError } from '../../commands/client';
import { formatWait } from '../../lib/format';

/** Seconds left of a lock-out ending at `end` (ms), seen at `now` (ms). */
export function secondsLeft(end: number, now: number): number {
  return Math.max(0, Math.ceil((end - now) / 1000));
}

/** The sentence shown while a lock-out runs. */
export const waitText = (left: number) => `Trop d'essais. Réessayez dans ${formatWait(left)}.`;

/**
 * A lock-out counted down on the page: `left` is 0 once it is over; `follow`
 * starts the wait of a "locked_out" reply (30 s when it names none) and tells
 * whether the error was one.
 */
export function useLockoutWait(initialSecs = 0): { left: number; follow: (error: CommandError) => boolean } {
  const [end, setEnd] = useState(() => Date.now() + initialSecs * 1000);
  const [now, setNow] = useState(() => Date.now());
  const left = secondsLeft(end, now);

  useEffect(() => {
    if (left <= 0) return;
    const timer = setInterval(() => setNow(Date.now()), 250);
    return () => clearInterval(timer);
  }, [left > 0, end]);

  const follow = (error: CommandError) => {
    if (error.code !== 'locked_out') return false;
    const at = Date.now();
    setNow(at);
    setEnd(at + (error.retryAfterSecs ?? 30) * 1000);
    return true;
  };
  return { left, follow };
}
