import './billing.css';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { invoiceList, invoicesExport } from '../../commands/api';
import { toCommandError } from '../../commands/client';
import type { Invoice } from '../../commands/types';
import { DateField } from '../../components/DateField';
import { ErrorLine, StatusLine } from '../../components/fields';
import { DownloadIcon } from '../../components/icons';
import { PageHeader, secondaryButton, SectionCard } from '../../components/structure';
import { toIsoDate } from '../../lib/format';
import { useDirectSending } from '../mail/directSending';
import { InvoiceCard } from './InvoiceCard';
import { pageStep, showMoreLabel } from './model';
import { Form } from '../../components/Form';

/** Cards in the list's first picture: at least what a window shows (a card is taller than 80 px). */
const cardsInWindow = () => Math.ceil(window.innerHeight / 80);

/** The acting practitioner's invoices, newest first, and the download of their list. */
export function InvoicesScreen() {
  const today = toIsoDate();
  const [invoices, setInvoices] = useState<Invoice[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [from, setFrom] = useState(`${today.slice(0, 4)}-01-01`);
  const [to, setTo] = useState(today);
  const [withNames, setWithNames] = useState(false);
  const [exportError, setExportError] = useState<string | null>(null);
  const [exportStatus, setExportStatus] = useState<string | null>(null);
  const [shown, setShown] = useState(pageStep);
  const [painted, setPainted] = useState(false);
  const direct = useDirectSending();
  const alive = useRef(true);

  const load = useCallback(async () => {
    try {
      const list = await invoiceList(null);
      if (!alive.current) return;
      setInvoices(list);
      setError(null);
    } catch (failure) {
      if (alive.current) setError(toCommandError(failure).message);
    }
  }, []);

  // Asked as the screen is mounted, not after its first paint: the host reads
  // the list while the page leaves the last screen and draws this one.
  useLayoutEffect(() => {
    alive.current = true;
    void load();
    return () => {
      alive.current = false;
    };
  }, [load]);

  // The list's first picture holds the cards a window shows and the rest of
  // the page follows right after it: laying out 20 cards' text was most of
  // that frame.
  const loaded = invoices !== null;
  useEffect(() => {
    if (loaded) setPainted(true);
  }, [loaded]);
  const drawn = painted ? shown : Math.min(shown, cardsInWindow());

  const download = async (e: Event) => {
    e.preventDefault();
    setExportError(null);
    setExportStatus(null);
    try {
      const name = await invoicesExport(from, to, withNames);
      if (alive.current) {
        setExportStatus(
          `Fichier « ${name} » affiché à l'écran (Explorateur ou Finder). Il est en clair : il est effacé au verrouillage du logiciel.`,
        );
      }
    } catch (failure) {
      if (alive.current) setExportError(toCommandError(failure).message);
    }
  };

  const more = invoices && painted ? showMoreLabel(invoices.length, shown) : null;
  return (
    <div class="stack">
      <PageHeader title="Factures" />
      <ErrorLine message={error} />
      <SectionCard title="Télécharger la liste des factures">
        {/* A form, so that a period whose text is no date stops the download. */}
        <Form draft={null} class="stack" noValidate onSubmit={(e) => void download(e)}>
          <div class="row invoice-period">
            <DateField label="Du" value={from} onChange={setFrom} />
            <DateField label="Au" value={to} onChange={setTo} />
          </div>
          <label class="check">
            <input type="checkbox" checked={withNames} onChange={(e) => setWithNames(e.currentTarget.checked)} />
            Inclure le nom des patients
          </label>
          <div>
            <button type="submit" class={secondaryButton}>
              <DownloadIcon size={16} />
              Télécharger la liste (fichier Excel)
            </button>
          </div>
          <ErrorLine message={exportError} />
          <StatusLine text={exportStatus} />
        </Form>
      </SectionCard>
      {invoices !== null &&
        (invoices.length === 0 ? (
          <p class="muted-text">Aucune facture pour l'instant.</p>
        ) : (
          <div class="stack">
            <h2 class="invoice-list-caption">Dernières factures émises</h2>
            {invoices.slice(0, drawn).map((invoice) => (
              <InvoiceCard key={invoice.id} invoice={invoice} direct={direct} onChanged={() => void load()} />
            ))}
            {more && (
              <div>
                <button type="button" class={secondaryButton} onClick={() => setShown((n) => n + pageStep)}>
                  {more}
                </button>
              </div>
            )}
          </div>
        ))}
    </div>
  );
}
