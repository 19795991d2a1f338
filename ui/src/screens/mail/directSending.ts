import { mailSettingsGet } from '../../commands/api';
import { useRead } from '../../lib/reads';

/**
 * Whether mails leave directly (mode "smtp"; a failure counts as not), read
 * once by the screen that uses it (one read per invoice card cost a practice
 * twenty reads at each page of its list).
 */
export function useDirectSending(): boolean {
  return useRead(mailSettingsGet, []).value?.mode === 'smtp';
}
