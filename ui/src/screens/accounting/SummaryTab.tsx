// The "Synthèse" tab: the week and month receipts views and the year view of
// the report, with its charts, the exports and the rates in force.
import { useState } from 'preact/hooks';
import { accountingExport, accountingReport, invoiceList } from '../../commands/api';
import type { AccountingParams } from '../../commands/types';
import { ErrorLine, StatusLine } from '../../components/fields';
import { HelpPopover } from '../../components/HelpPopover';
import { DownloadIcon } from '../../components/icons';
import { linkButton, secondaryButton, SectionCard, StatusBadge } from '../../components/structure';
import { formatAmount, toIsoDate } from '../../lib/format';
import { useAction, useRead } from '../../lib/reads';
import { CategoryDonut, DailyReceiptsChart, MonthCashFlowDonut, MonthlyBarsChart, MonthlyCashFlowChart, PaymentMethodSplit } from './Charts';
import { monthlyCosts } from './chartMath';
import {
  bpToPercentText,
  bucketReceipts,
  deductibleAgainstComparison,
  deductibleExpenses,
  expensesRow,
  periodOf,
  periodReceiptsHelp,
  professionalExpensesHelp,
  receiptsCountHelp,
  periodTitle,
  shiftPeriod,
  taxableProfitHelp,
  type AccountingReport,
  type MicroDue,
  type PeriodKind,
  type TabId,
} from './model';
import { MicroSocialDuesCard } from './MicroSocialDuesCard';
import { ActivityStartCard, CsgBreakdownCard } from './SocialCards';
import { SegmentedChoice } from '../../components/SegmentedChoice';
import { CalculationRows, FigureCard } from './pieces';

const cashFlowDefinition =
  "Aussi appelé flux net de trésorerie avant impôt sur le revenu (IR) : ce qui reste réellement après vos dépenses. Pris en compte : vos recettes encaissées (factures émises, recettes hors factures, redevances et rétrocessions reçues), moins vos frais professionnels (dépenses, charges fixes, amortissement du matériel, remboursements et avoirs déduits), moins les cotisations sociales que vous avez réellement payées, y compris la régularisation et les provisions (à saisir dans les catégories « Cotisations sociales : provisions » ou « régularisation »). Pour l'année en cours, seuls les mouvements réalisés jusqu'à aujourd'hui comptent (l'amortissement au prorata des jours écoulés). Non pris en compte : l'impôt sur le revenu, la TVA, tout autre impôt, et les cotisations pas encore payées.";

const economicDefinition =
  "Ce que l'année d'exercice a réellement dégagé : vos recettes, moins vos frais professionnels, moins les cotisations sociales DÉFINITIVES de l'année, estimées avec vos taux (sur le bénéfice au régime réel, sur les recettes au micro-BNC). Contrairement au disponible, il ne retient pas ce que vous avez payé dans l'année (régularisation de l'année précédente, provisions) : il montre ce que l'exercice vous rapporte, quel que soit le calendrier des paiements. C'est une estimation. Non pris en compte : l'impôt sur le revenu, la TVA et tout autre impôt.";

const periodChoices: Array<{ value: PeriodKind; label: string }> = [
  { value: 'week', label: 'Semaine' },
  { value: 'month', label: 'Mois' },
  { value: 'year', label: 'Année' },
];

export interface SummaryProps {
  year: number;
  thisYear: number;
  params: AccountingParams;
  report: AccountingReport | null;
  dues: readonly MicroDue[];
  reload: () => void;
  setReport: (report: AccountingReport) => void;
  period: PeriodKind;
  setPeriod: (kind: PeriodKind) => void;
  goTab: (tab: TabId) => void;
  onOpenSettings?: () => void;
  /** Clears the screen's error line and shows an export failure there. */
  setError: (message: string | null) => void;
  withNames: boolean;
  setWithNames: (on: boolean) => void;
  exportStatus: string | null;
  setExportStatus: (text: string | null) => void;
}

export function SummaryTab(props: SummaryProps) {
  return (
    <div class="stack">
      {props.params.social_regime === 'micro_social' && (
        <>
          <MicroSocialDuesCard dues={props.dues} onChanged={props.reload} />
          {props.report && <ActivityStartCard year={props.year} token={props.report} />}
        </>
      )}
      <SegmentedChoice label="Période affichée" value={props.period} options={periodChoices} onChange={props.setPeriod} />
      {props.period === 'year' ? (
        props.report && <YearView {...props} report={props.report} />
      ) : (
        <PeriodReceiptsView key={props.period} kind={props.period} />
      )}
    </div>
  );
}

function PeriodReceiptsView(props: { kind: 'week' | 'month' }) {
  const today = toIsoDate();
  const [anchor, setAnchor] = useState(today);
  const period = periodOf(props.kind, anchor);
  const anchorYear = Number(anchor.slice(0, 4));

  // The period's own invoices, asked by dates so that a busy period is never cut to the newest ones.
  const listed = useRead(() => invoiceList(null, period.from, period.to), [period.from, period.to]);
  const invoices = listed.value;
  // A reply for a year left meanwhile is dropped.
  const yearly = useRead(() => accountingReport(anchorYear).then((r) => r as unknown as AccountingReport), [props.kind, anchorYear], {
    when: props.kind === 'month',
  });
  const report = yearly.value;
  const error = listed.error ?? yearly.error;

  const week = props.kind === 'week';
  const move = (n: number) => setAnchor(shiftPeriod(period, n).from);
  const data = invoices ? bucketReceipts(invoices, period) : null;
  const busiest = data && data.total > 0 ? data.buckets.reduce((best, b) => (b.cents > best.cents ? b : best)) : null;
  const month = Number(anchor.slice(5, 7)) - 1;
  const monthReport = props.kind === 'month' && report && report.year === anchorYear ? report : null;

  return (
    <div class="stack">
      <div class="row period-nav">
        <button type="button" class="icon-button" aria-label={week ? 'Semaine précédente' : 'Mois précédent'} onClick={() => move(-1)}>
          ‹
        </button>
        <h2 class="period-title" aria-live="polite">
          {periodTitle(period)}
        </h2>
        <button type="button" class="icon-button" aria-label={week ? 'Semaine suivante' : 'Mois suivant'} onClick={() => move(1)}>
          ›
        </button>
        {(today < period.from || today > period.to) && (
          <button type="button" class={secondaryButton} onClick={() => setAnchor(today)}>
            Aujourd'hui
          </button>
        )}
      </div>
      <ErrorLine message={error} />
      {data && (
        <>
          <div class="figure-row">
            <FigureCard
              label={week ? 'Recettes de la semaine' : 'Recettes du mois'}
              value={formatAmount(data.total)}
              hint={`${data.count} ${data.count > 1 ? 'factures' : 'facture'}`}
              help={periodReceiptsHelp(props.kind, data.total, monthReport ? (monthReport.receipts_by_month[month] ?? 0) : null)}
            />
            <FigureCard label="Moyenne par facture" value={data.count > 0 ? formatAmount(Math.round(data.total / data.count)) : '-'} />
            <FigureCard label="Jour le plus chargé" value={busiest ? formatAmount(busiest.cents) : '-'} hint={busiest?.full} />
          </div>
          {monthReport && (
            <MonthCashFlowDonut
              title="Disponible avant IR du mois"
              receipts={monthReport.receipts_by_month[month] ?? 0}
              parts={[
                { key: 'variable', label: 'Frais variables', cents: monthReport.charges_by_month[month] ?? 0 },
                { key: 'fixed', label: 'Charges fixes', cents: monthReport.recurring_by_month[month] ?? 0 },
                { key: 'amort', label: 'Amortissement du mois', cents: monthReport.depreciation_by_month[month] ?? 0 },
                { key: 'social', label: 'Cotisations payées', cents: monthReport.social_paid_by_month[month] ?? 0 },
              ]}
              help={<HelpPopover text={`Pour ce seul mois : ${cashFlowDefinition}`} label="Que comprend le disponible du mois ?" />}
              note={
                monthReport.social_regime !== 'classique' ? (
                  <p>
                    <strong>Revenu net économique du mois : {formatAmount(monthReport.economic_by_month[month] ?? 0)}</strong> (recettes,
                    moins frais professionnels, moins {formatAmount(monthReport.social_by_month[month] ?? 0)} de cotisations définitives
                    estimées pour ce mois).
                  </p>
                ) : undefined
              }
            />
          )}
          <SectionCard title={week ? 'Jour par jour' : 'Jour par jour du mois'}>
            <DailyReceiptsChart buckets={data.buckets} kind={props.kind} today={today} />
          </SectionCard>
          <PaymentMethodSplit items={data.split} />
          {data.count === 0 && <p class="muted-text">Aucune facture émise sur cette période.</p>}
          <p class="muted-text">Recettes seulement : les frais, l'amortissement et les estimations de cotisations se calculent à l'année.</p>
        </>
      )}
    </div>
  );
}

function minusOrZero(cents: number) {
  return cents > 0 ? `- ${formatAmount(cents)}` : formatAmount(0);
}

function YearView(props: SummaryProps & { report: AccountingReport }) {
  const { report: r, params, year, thisYear } = props;
  const exporting = useAction();
  const suffix = year === thisYear ? ' (à ce jour)' : '';
  const reel = params.regime === 'reel';
  const classique = r.social_regime === 'classique';
  const currentMonth = new Date().getMonth();
  const receiptsHelp = receiptsCountHelp(r.receipts_count, year);
  const professional = r.expenses_total_cents - r.social_paid_cents;
  const deductible = deductibleExpenses(r);
  const deductibleNote = deductibleAgainstComparison(r);
  const plafondShare = r.micro.plafond_cents > 0 ? (r.receipts_cents / r.micro.plafond_cents) * 100 : 0;
  const capped = Math.min(100, Math.max(0, plafondShare));
  const barTone = r.micro.over_plafond ? 'is-bad' : plafondShare > 85 ? 'is-warning' : 'is-primary';

  const exportFile = async (kind: 'journal' | 'recapitulatif') => {
    props.setError(null);
    props.setExportStatus(null);
    const said = (name: string) =>
      props.setExportStatus(
        `Fichier « ${name} » affiché à l'écran (Explorateur ou Finder). Il est en clair : il est effacé au verrouillage du logiciel.`,
      );
    // Said on the frame's error line.
    await exporting.run(() => accountingExport(kind, year, props.withNames), said, props.setError);
  };

  const rates = [
    reel ? 'Régime réel (frais réels)' : 'Micro-BNC',
    ` · cotisations ${bpToPercentText(params.cotisations_bp)} % · contribution à la formation ${bpToPercentText(params.cfp_bp)} %`,
    reel ? '' : ` · abattement ${bpToPercentText(params.abattement_bp)} %`,
  ].join('');

  return (
    <div class="stack">
      <div class="card-pair">
        <div class="figure-card">
          <div class="figure-card-label">
            <span>
              Disponible avant IR {year}
              {suffix}
            </span>
            <HelpPopover text={cashFlowDefinition} label="Que comprend le disponible avant IR ?" />
          </div>
          <p class={r.cash_flow_cents < 0 ? 'figure-card-value tabular is-bad' : 'figure-card-value tabular is-primary'}>
            {formatAmount(r.cash_flow_cents)}
          </p>
          <CalculationRows
            rows={[
              { label: 'Recettes encaissées', cents: r.receipts_cents },
              ...expensesRow(r.expenses_to_date_cents),
              { label: 'Cotisations payées', cents: r.social_paid_cents, minus: true },
            ]}
          />
        </div>
        <div class="figure-card">
          <div class="figure-card-label">
            <span>
              Revenu net économique {year}
              {suffix}
            </span>
            <HelpPopover text={economicDefinition} label="Que comprend le revenu net économique ?" />
          </div>
          {r.social_estimate_available ? (
            <>
              <p class="figure-card-value tabular">{formatAmount(r.economic_cents)}</p>
              <CalculationRows
                rows={[
                  { label: 'Recettes', cents: r.receipts_cents },
                  ...expensesRow(r.expenses_to_date_cents),
                  {
                    label: 'Cotisations définitives estimées',
                    cents: r.social_cents,
                    minus: true,
                    badge: classique && r.social_level === 'regulatory' ? <StatusBadge tone="warn">estimation indicative</StatusBadge> : undefined,
                  },
                ]}
              />
            </>
          ) : (
            <>
              <p class="figure-card-value">Estimation indisponible</p>
              {r.social_estimate_note && <p class="muted-text">{r.social_estimate_note}</p>}
              {classique && (
                <button type="button" class={linkButton} onClick={() => props.goTab('frais')}>
                  Saisir mes cotisations
                </button>
              )}
            </>
          )}
        </div>
      </div>
      {reel ? (
        <div class="figure-row">
          <FigureCard label={`Recettes ${year}`} value={formatAmount(r.receipts_cents)} tone="good" help={receiptsHelp} />
          <FigureCard
            label="Frais professionnels"
            value={minusOrZero(professional)}
            tone={professional > 0 ? 'bad' : 'neutral'}
            help={professionalExpensesHelp(r)}
          />
          <FigureCard
            label="Bénéfice fiscal imposable (estimé)"
            value={formatAmount(r.taxable_profit_cents)}
            tone={r.taxable_profit_cents < 0 ? 'bad' : 'good'}
            help={taxableProfitHelp}
          />
        </div>
      ) : (
        <>
          <div class="figure-row">
            <FigureCard label={`Recettes ${year}`} value={formatAmount(r.receipts_cents)} tone="good" help={receiptsHelp} />
            <FigureCard
              label={`Abattement (${bpToPercentText(params.abattement_bp)} %)`}
              value={minusOrZero(r.micro.abattement_cents)}
              tone={r.micro.abattement_cents > 0 ? 'bad' : 'neutral'}
              help="Déduit d'office de vos recettes, à la place de vos frais réels : vous n'avez rien à justifier."
            />
            <FigureCard
              label="Revenu imposable"
              value={formatAmount(r.micro.taxable_cents)}
              help="Vos recettes moins l'abattement : c'est le montant à déclarer aux impôts."
            />
            <FigureCard
              label="Cotisations estimées"
              value={minusOrZero(r.micro.cotisations_cents + r.micro.cfp_cents)}
              tone={r.micro.cotisations_cents + r.micro.cfp_cents > 0 ? 'bad' : 'neutral'}
              help={`Cotisations sociales calculées sur vos recettes, avec votre taux et la contribution à la formation professionnelle. Il vous reste ${formatAmount(r.micro.after_social_cents)} avant impôt.`}
            />
          </div>
          <div class="figure-card">
            <div class="figure-card-label">
              <span>Plafond du micro-BNC</span>
              <span class="tabular">
                {formatAmount(r.receipts_cents)} sur {formatAmount(r.micro.plafond_cents)}
              </span>
            </div>
            <div
              class="progress"
              role="progressbar"
              aria-label="Part du plafond utilisée"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={Math.round(capped)}
            >
              <span class={`progress-fill ${barTone}`} style={{ width: `${capped}%` }} />
            </div>
            {r.micro.over_plafond && <p class="error-text">Plafond dépassé : parlez-en à votre comptable.</p>}
            {deductible > r.micro.abattement_cents && (
              <p class="notice-warning" role="note">
                Vos frais déductibles ({formatAmount(deductible)}) dépassent l'abattement ({formatAmount(r.micro.abattement_cents)}) : le régime
                réel pourrait vous être plus favorable.{deductibleNote && ` ${deductibleNote}`}{' '}
                <button type="button" class={linkButton} onClick={() => props.goTab('comparaison')}>
                  Vérifier avec le comparateur
                </button>
              </p>
            )}
          </div>
        </>
      )}
      <MonthlyCashFlowChart report={r} year={year} thisYear={thisYear} currentMonth={currentMonth} />
      <SectionCard title="Recettes et frais, mois par mois">
        <MonthlyBarsChart
          receipts={r.receipts_by_month}
          expenses={monthlyCosts(r)}
          year={year}
          thisYear={thisYear}
          currentMonth={currentMonth}
        />
      </SectionCard>
      {!classique && <CsgBreakdownCard report={r} year={year} reel={reel} onReport={props.setReport} />}
      <PaymentMethodSplit items={r.by_payment} unit="recette" />
      {reel && <CategoryDonut items={r.by_category} total={r.expenses_total_cents} />}
      <SectionCard title="Exporter pour le comptable">
        <div class="row">
          <button type="button" class={secondaryButton} onClick={() => void exportFile('journal')}>
            <DownloadIcon size={16} />
            {reel ? 'Livre-journal' : 'Livre des recettes'}
          </button>
          <button type="button" class={secondaryButton} onClick={() => void exportFile('recapitulatif')}>
            <DownloadIcon size={16} />
            Récapitulatif {year}
          </button>
        </div>
        <label class="check">
          <input type="checkbox" checked={props.withNames} onChange={(e) => props.setWithNames(e.currentTarget.checked)} />
          Inclure le nom des patients
        </label>
        <StatusLine text={props.exportStatus} />
      </SectionCard>
      <SectionCard title="Régime et taux">
        <p>{rates}</p>
        {props.onOpenSettings && (
          <div>
            <button type="button" class={secondaryButton} onClick={props.onOpenSettings}>
              Modifier dans Réglages, Comptabilité
            </button>
          </div>
        )}
      </SectionCard>
    </div>
  );
}
