import { useEffect, useState } from 'preact/hooks';
import { mailSettingsGet } from '../../commands/api';

/**
 * Whether mails leave directly (mode "smtp"; a failure counts as not), read
 * once by the screen that uses it (one read per invoice card cost a practice
 * twenty reads at each page of its list).
 */
export function useDirectSending(): boolean {
  const [direct, setDirect] = useState(false);
  useEffect(() => {
    let current = true;
    mailSettingsGet().then(
      (s) => current && setDirect(s.mode === 'smtp'),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, []);
  return direct;
}
