import './fees.css';
import { useState } from 'preact/hooks';
import {
  billingPreviewOpen,
  feesCancel,
  feesDocumentData,
  feesExport,
  feesFranchise,
  feesGenerate,
  feesRecompute,
  feesStatements,
  feesValidate,
  feesVatGet,
  feesVatSet,
} from '../../commands/api';
import { CommandError } from '../../commands/client';
import type { Id, VatSettings, VatSettingsInput } from '../../commands/types';
import { ErrorLine, SelectField, StatusLine, TextField } from '../../components/fields';
import { linkButton, primaryButton, SectionCard, secondaryButton, StatusBadge } from '../../components/structure';
import { autosaveStateText, useAutosave } from '../../lib/autosave';
import type { RefusalLabels } from '../../lib/refusal';
import { formatEuros, formatLongDate, toIsoDate } from '../../lib/format';
import { useAction, useFormRead, useRead } from '../../lib/reads';
import type { FeeDocumentPrint } from './feeDocumentPdf';
import {
  draftsLine,
  franchiseLevelMessage,
  franchiseOptions,
  isRetrocession,
  shownFigures,
  statementBadge,
  statementSummary,
  vatInput,
  vatTexts,
  type FeeStatementRow,
  type FranchiseRow,
  type Segment,
  type VatTexts,
} from './model';
import { Form } from '../../components/Form';

const currentYear = () => Number(toIsoDate().slice(0, 4));
const noStatements: FeeStatementRow[] = [];

export function Segments(props: { segments: Segment[] }) {
  return <>{props.segments.map((p, i) => (p.strong ? <strong key={i}>{p.text}</strong> : p.text))}</>;
}

/** The PDF of one fee document, drawn on the page and opened by the native side. */
async function openFeeDocument(id: Id): Promise<void> {
  const [data, drawing, encoding] = await Promise.all([
    feesDocumentData(id),
    import('./feeDocumentPdf'),
    import('../billing/pdf/invoicePdf'),
  ]);
  const bytes = drawing.buildFeeDocumentPdf(data as unknown as FeeDocumentPrint);
  await billingPreviewOpen(encoding.pdfBytesToBase64(bytes));
}

/** The VAT settings and the fee documents, under the practitioners screen. */
export function FeeDocumentsPanel() {
  const [status, setStatus] = useState<string | null>(null);
  const year = currentYear();

  /** Drafts the ended periods and brings the drafts up to date first, then reads the settings, the documents and the franchise. */
  const docs = useRead(async () => {
    await feesGenerate();
    const [vat, list, standing] = await Promise.all([feesVatGet(), feesStatements(null), feesFranchise(year)]);
    return { settings: vat, statements: list as unknown as FeeStatementRow[], franchise: standing as unknown as FranchiseRow };
  }, []);
  const settings = docs.value?.settings ?? null;
  const franchise = docs.value?.franchise ?? null;
  const statements = docs.value?.statements ?? noStatements;
  // Read again also after a refusal: a refused validation has saved the draft's new figures.
  const action = useAction({ reads: [docs], readAfterFailure: true });
  const error = action.error ?? docs.error;

  const run = (work: () => Promise<string | null | void>) => {
    setStatus(null);
    return action.run(work, (done) => done && setStatus(done));
  };

  const validate = (id: Id) => {
    const shown = statements.find((s) => s.id === id);
    if (shown) {
      void run(() =>
        feesValidate(id, shownFigures(shown)).then(() => 'Document validé : numéro attribué, écritures de comptabilité créées.'),
      );
    }
  };

  const saveVat = async (input: VatSettingsInput) => {
    await feesVatSet(input);
    await docs.reload();
  };

  return (
    <div class="stack">
      <ErrorLine message={error} />
      <StatusLine text={status} />
      {settings && <FeeVatPanel settings={settings} franchise={franchise} onSave={saveVat} />}
      <FeeDocumentList
        statements={statements}
        busy={action.busy}
        year={year}
        onRecompute={(id) => void run(() => feesRecompute(id).then(() => null))}
        onValidate={validate}
        onCancel={(id) => void run(() => feesCancel(id).then(() => null))}
        onExport={() =>
          void run(async () => {
            const name = await feesExport(year);
            return `Fichier « ${name} » affiché à l'écran (Explorateur ou Finder), effacé au verrouillage.`;
          })
        }
        onPdf={(id) => void run(() => openFeeDocument(id))}
      />
    </div>
  );
}

/**
 * The native names of the settings, as its refusals give them; the two
 * thresholds are checked together, and the refusal is shown under the second.
 */
const vatRefusalLabels: RefusalLabels<keyof VatTexts> = {
  'Franchise en base': 'franchise',
  'Taux de TVA': 'rate',
  'Seuils de la franchise': ['base', 'major'],
};

/** The settings whose fields show their refusal beside them, by the franchise chosen. */
function vatShown(franchise: string): Array<keyof VatTexts> {
  if (franchise === 'oui') return ['rate', 'major'];
  return franchise === 'non' ? ['rate'] : [];
}

/** "Fiscalité des redevances": the franchise choice, the rate and the thresholds, saved as typed. */
export function FeeVatPanel(props: {
  settings: VatSettings;
  franchise: FranchiseRow | null;
  onSave: (input: VatSettingsInput) => Promise<unknown>;
}) {
  const vat = useFormRead(feesVatGet, [], { when: false, known: props.settings, initial: vatTexts(props.settings), form: vatTexts });
  const texts = vat.form;
  const saved = vat.stored ?? texts;

  const save = async (value: VatTexts) => {
    const built = vatInput(value);
    if ('error' in built) throw new CommandError('invalid', built.error);
    await vat.store(() => props.onSave(built.input).then(() => undefined), { sent: value });
  };
  const autosave = useAutosave(texts, JSON.stringify(texts) !== JSON.stringify(saved), save, {
    form: 'Fiscalité des redevances',
    stored: saved,
    labels: vatRefusalLabels,
  });
  const set = vat.set;
  const chosen = texts.franchise === 'oui' || texts.franchise === 'non';
  const f = props.franchise;
  const level = f ? franchiseLevelMessage(f.level) : null;

  return (
    <SectionCard
      title="Fiscalité des redevances"
      help="Le logiciel aide au calcul ; il ne qualifie pas la relation. Ces règles sont à faire valider par un comptable avant usage (mode d'emploi dans le Manuel)."
    >
      <Form draft={null} class="stack-tight" onSubmit={(e) => e.preventDefault()}>
        <SelectField
          label="Application de la franchise de TVA sur les redevances taxables"
          help="Article 293 B du Code général des impôts."
          value={texts.franchise}
          options={franchiseOptions(texts.franchise)}
          onChange={(v) => set({ franchise: v })}
        />
        {chosen && (
          <div class="fee-vat-grid">
            <TextField
              label="Taux de TVA (%)"
              help={
                texts.franchise === 'oui'
                  ? "Pas de TVA tant que vous restez sous le seuil de la franchise ; ce taux s'appliquera dès qu'il est dépassé."
                  : undefined
              }
              value={texts.rate}
              onChange={(v) => set({ rate: v })}
              error={autosave.fieldError('rate')}
            />
            {texts.franchise === 'oui' && (
              <>
                <TextField
                  label="Seuil de base (€ HT)"
                  help="Prestations de services. Valeur à vérifier chaque année sur le BOFiP : le logiciel ne la met pas à jour."
                  value={texts.base}
                  onChange={(v) => set({ base: v })}
                />
                <TextField
                  label="Seuil majoré (€ HT)"
                  value={texts.major}
                  onChange={(v) => set({ major: v })}
                  error={autosave.fieldError('major')}
                />
              </>
            )}
          </div>
        )}
        {texts.franchise === 'oui' && f && (
          <div class="fee-franchise-box">
            <p>
              Redevances HT perçues en {f.year} : <strong>{formatEuros(f.redevances_ht_cents)}</strong> sur un seuil de base de{' '}
              {formatEuros(f.threshold_base_cents)} et un seuil majoré de {formatEuros(f.threshold_major_cents)}.
            </p>
            <p class="muted-text">
              Seules les redevances taxables par nature comptent : vos honoraires de soins, exonérés (art. 261, 4-1°), n'y entrent
              jamais.
              {f.exempt_cents > 0 &&
                ` Redevances exonérées au titre du remplacement occasionnel, suivies à part : ${formatEuros(f.exempt_cents)}.`}
            </p>
            {level && <p class="fee-warning">{level}</p>}
            <p class="muted-text fee-small">Le logiciel ne change jamais seul de régime : c'est vous qui confirmez.</p>
          </div>
        )}
        <ErrorLine message={autosave.otherError(vatShown(texts.franchise))} />
        <StatusLine text={autosaveStateText(autosave.state)} />
      </Form>
    </SectionCard>
  );
}

/** "Documents de redevance": each document with the actions its status allows, and the yearly export. */
export function FeeDocumentList(props: {
  statements: FeeStatementRow[];
  busy: boolean;
  year: number;
  onRecompute: (id: Id) => void;
  onValidate: (id: Id) => void;
  onCancel: (id: Id) => void;
  onExport: () => void;
  onPdf: (id: Id) => void;
}) {
  const { statements, busy } = props;
  const drafts = statements.filter((s) => s.status === 'brouillon').length;
  return (
    <SectionCard title="Documents de redevance">
      <div class="stack-tight">
        {drafts > 0 && (
          <p class="muted-text" role="status">
            {draftsLine(drafts)}
          </p>
        )}
        <ul class="fee-documents" aria-label="Documents">
          {statements.map((s) => {
            const badge = statementBadge(s);
            return (
              <li key={s.id} class={s.status === 'annulee' ? 'fee-document is-cancelled' : 'fee-document'}>
                <div class="row">
                  <span class="fee-strong">{s.practitioner_name}</span>
                  <span class="muted-text">
                    {formatLongDate(s.period_start)} au {formatLongDate(s.period_end)}
                  </span>
                  <StatusBadge tone={badge.tone}>{badge.label}</StatusBadge>
                  <StatusBadge>{isRetrocession(s) ? 'Rétrocession' : 'Redevance'}</StatusBadge>
                </div>
                <div class="row">
                  <button type="button" class={linkButton} disabled={busy} onClick={() => props.onPdf(s.id)}>
                    Voir le PDF
                  </button>
                  {s.status === 'brouillon' && (
                    <>
                      <button type="button" class={linkButton} disabled={busy} onClick={() => props.onRecompute(s.id)}>
                        Recalculer
                      </button>
                      <button
                        type="button"
                        class={`${primaryButton} btn-small`}
                        disabled={busy || s.blockers.length > 0}
                        onClick={() => props.onValidate(s.id)}
                      >
                        Valider
                      </button>
                    </>
                  )}
                  {s.status !== 'annulee' && (
                    <button type="button" class={linkButton} disabled={busy} onClick={() => props.onCancel(s.id)}>
                      Annuler
                    </button>
                  )}
                </div>
                <p class="muted-text">
                  <Segments segments={statementSummary(s)} />
                </p>
                {s.blockers.map((b) => (
                  <p key={b} class="fee-warning">
                    {b}
                  </p>
                ))}
              </li>
            );
          })}
        </ul>
        <div>
          <button type="button" class={secondaryButton} disabled={busy} onClick={props.onExport}>
            Exporter {props.year} en CSV (honoraires, rétrocessions, redevances HT et TVA séparés)
          </button>
        </div>
      </div>
    </SectionCard>
  );
}
