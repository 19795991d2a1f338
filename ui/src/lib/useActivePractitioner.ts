import { useEffect, useState } from 'preact/hooks';
import { practitionerState } from '../commands/api';
import type { Practitioner } from '../commands/types';

/** The open practitioner, read once when the screen opens; null until it answers or when it fails. */
export function useActivePractitioner(): Practitioner | null {
  const [active, setActive] = useState<Practitioner | null>(null);
  useEffect(() => {
    let current = true;
    practitionerState().then(
      (s) => current && setActive(s.active),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, []);
  return active;
}
