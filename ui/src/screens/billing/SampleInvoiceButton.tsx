import { useEffect, useRef, useState } from 'preact/hooks';
import { billingPreviewOpen } from '../../commands/api';
import { toCommandError } from '../../commands/client';
import { ErrorLine } from '../../components/fields';
import { secondaryButton } from '../../components/structure';
import { toIsoDate } from '../../lib/format';
import { invoicePdfBase64 } from './invoiceFile';
import { sampleInvoice } from './model';

/** Draws the sample invoice with the current settings and opens it. */
export function SampleInvoiceButton() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const preview = async () => {
    setError(null);
    setBusy(true);
    try {
      const today = toIsoDate();
      await billingPreviewOpen(await invoicePdfBase64((p) => sampleInvoice(p.default_act_label, p.default_amount, today)));
    } catch (failure) {
      if (alive.current) setError(toCommandError(failure).message);
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  return (
    <div class="stack-tight">
      <div>
        <button type="button" class={secondaryButton} disabled={busy} onClick={() => void preview()}>
          Voir un aperçu de la facture
        </button>
      </div>
      <ErrorLine message={error} />
    </div>
  );
}
