import './billing.css';
import { useEffect, useState } from 'preact/hooks';
import { invoiceList, invoicesExport } from '../../commands/api';
import { DateField } from '../../components/DateField';
import { ErrorLine, StatusLine } from '../../components/fields';
import { DownloadIcon } from '../../components/icons';
import { PageHeader, secondaryButton, SectionCard } from '../../components/structure';
import { toIsoDate } from '../../lib/format';
import { useAction, useRead } from '../../lib/reads';
import { useDirectSending } from '../mail/directSending';
import { InvoiceCard } from './InvoiceCard';
import { pageStep, showMoreLabel } from './model';
import { Form } from '../../components/Form';

/** Cards in the list's first picture: at least what a window shows (a card is taller than 80 px). */
const cardsInWindow = () => Math.ceil(window.innerHeight / 80);

/** The acting practitioner's invoices, newest first, and the download of their list. */
export function InvoicesScreen() {
  const today = toIsoDate();
  // Asked as the screen is mounted, not after its first paint: the host reads
  // the list while the page leaves the last screen and draws this one.
  const list = useRead(() => invoiceList(null), [], { beforePaint: true });
  const invoices = list.value;
  const [from, setFrom] = useState(`${today.slice(0, 4)}-01-01`);
  const [to, setTo] = useState(today);
  const [withNames, setWithNames] = useState(false);
  const exporting = useAction();
  const [exportStatus, setExportStatus] = useState<string | null>(null);
  const [shown, setShown] = useState(pageStep);
  const [painted, setPainted] = useState(false);
  const direct = useDirectSending();
  // The list's first picture holds the cards a window shows and the rest of
  // the page follows right after it: laying out 20 cards' text was most of
  // that frame.
  const loaded = invoices !== null;
  useEffect(() => {
    if (loaded) setPainted(true);
  }, [loaded]);
  const drawn = painted ? shown : Math.min(shown, cardsInWindow());

  const download = (e: Event) => {
    e.preventDefault();
    setExportStatus(null);
    return exporting.run(
      () => invoicesExport(from, to, withNames),
      (name) =>
        setExportStatus(
          `Fichier « ${name} » affiché à l'écran (Explorateur ou Finder). Il est en clair : il est effacé au verrouillage du logiciel.`,
        ),
    );
  };

  const more = invoices && painted ? showMoreLabel(invoices.length, shown) : null;
  return (
    <div class="stack">
      <PageHeader title="Factures" />
      <ErrorLine message={list.error} />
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
          <ErrorLine message={exporting.error} />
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
              <InvoiceCard key={invoice.id} invoice={invoice} direct={direct} onChanged={() => void list.reload()} />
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
