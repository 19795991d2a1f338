// The accounting screen: the regime asked once, the year, the tabs, and the
// year report the tabs share. Every figure is the native side's.
import './accounting.css';
import type { FunctionComponent } from 'preact';
import { useRef, useState } from 'preact/hooks';
import { accountingMicroDues, accountingParamsGet, accountingParamsSet, accountingReport } from '../../commands/api';
import type { AccountingParams } from '../../commands/types';
import { ErrorLine } from '../../components/fields';
import * as icons from '../../components/icons';
import type { IconProps } from '../../components/icons';
import { PageHeader } from '../../components/structure';
import { useAction, useRead } from '../../lib/reads';
import { FeesReceivedTab, useFeeFigures } from '../fees/FeesReceivedTab';
import { RegimeComparisonTab } from './ComparisonTab';
import { ContributionsTab } from './ContributionsTab';
import { EquipmentTab, ExpensesTab, FixedChargesTab, useExpenseBook, VehicleAllowanceCard } from './EntryTabs';
import { effectiveTab, offeredTabs, paramsToForm, yearChoices, type AccountingReport, type MicroDue, type PeriodKind, type TabId } from './model';
import { ReceiptsAndRefundsTab } from './ReceiptsTab';
import { SummaryTab } from './SummaryTab';

const noDues: MicroDue[] = [];

const tabLook: Record<TabId, { label: string; icon: FunctionComponent<IconProps> }> = {
  synthese: { label: 'Synthèse', icon: icons.CalculatorIcon },
  frais: { label: 'Frais', icon: icons.ReceiptIcon },
  fixes: { label: 'Charges fixes', icon: icons.SwapIcon },
  remboursements: { label: 'Recettes et remboursements', icon: icons.CheckIcon },
  cotisations: { label: 'Cotisations', icon: icons.ShieldIcon },
  redevances: { label: 'Redevances', icon: icons.ReceiptIcon },
  comparaison: { label: 'Comparaison', icon: icons.SlidersIcon },
  materiel: { label: 'Matériel', icon: icons.BoxIcon },
};

function RegimeChoice(props: { params: AccountingParams; onChosen: (p: AccountingParams) => void }) {
  const { error, run } = useAction();
  const choose = (regime: 'micro' | 'reel') => run(() => accountingParamsSet(paramsToForm(props.params, regime)), props.onChosen);
  return (
    <div class="stack">
      <PageHeader title="Comptabilité" subtitle="Choisissez votre régime. Vous pourrez le changer à tout moment." />
      <div class="regime-choice">
        <button type="button" class="regime-card" onClick={() => void choose('micro')}>
          <icons.CalculatorIcon size={28} />
          <span class="regime-card-title">Micro-entrepreneur</span>
          <span class="muted-text">
            Abattement forfaitaire. Vos factures suffisent ; noter vos frais est facultatif, il sert à voir ce qu'il vous reste.
          </span>
        </button>
        <button type="button" class="regime-card" onClick={() => void choose('reel')}>
          <icons.ReceiptIcon size={28} />
          <span class="regime-card-title">Régime réel</span>
          <span class="muted-text">Frais réels. Vous notez vos dépenses, fixes ou ponctuelles, et le matériel.</span>
        </button>
      </div>
      <ErrorLine message={error} />
    </div>
  );
}

export function AccountingScreen(props: { onOpenSettings?: () => void }) {
  const [thisYear] = useState(() => new Date().getFullYear());
  const [year, setYear] = useState(thisYear);
  const paramsRead = useRead(accountingParamsGet, []);
  const params = paramsRead.value;
  const setParams = paramsRead.set;
  const [tab, setTab] = useState<TabId>('synthese');
  const [period, setPeriod] = useState<PeriodKind>('year');
  const [shownError, setError] = useState<string | null>(null);
  const [exportStatus, setExportStatus] = useState<string | null>(null);
  const [withNames, setWithNames] = useState(false);
  const tabRefs = useRef<Array<HTMLButtonElement | null>>([]);
  const fees = useFeeFigures(year);
  const expenses = useExpenseBook(year);

  const regime = params?.regime ?? '';
  // Only the newest request's reply counts: a slower older one must not win.
  const figures = useRead(
    async () => {
      const [r, d] = await Promise.all([accountingReport(year), accountingMicroDues()]);
      return { report: r as unknown as AccountingReport, dues: d as unknown as MicroDue[] };
    },
    [regime, year],
    { when: regime !== '' },
  );
  const report = figures.value?.report ?? null;
  const dues = figures.value?.dues ?? noDues;
  const setReport = (next: AccountingReport) => figures.set((f) => ({ report: next, dues: f?.dues ?? noDues }));
  const reload = figures.reload;
  const error = shownError ?? paramsRead.error ?? figures.error;

  if (!params) return <ErrorLine message={paramsRead.error} />;
  if (params.regime === '') return <RegimeChoice params={params} onChosen={setParams} />;

  // The fee tab is offered once the fee forecasts can be read and hold an entry.
  const offered = offeredTabs({ regime: params.regime, socialRegime: params.social_regime, hasFees: fees.forecasts.length > 0 });
  const shown = effectiveTab(tab, offered);
  const reel = params.regime === 'reel';
  // Any change may touch the year's expenses (a due marked paid, the allowance): they are read again when shown.
  // A tab that shows them has its list read first: the report, asked with it, held the store ahead of it.
  const onChanged = () => {
    expenses.invalidate();
    if (shown !== 'frais' && shown !== 'remboursements') {
      void reload();
      return;
    }
    expenses.read().then(reload, reload);
  };

  // The year's expenses are asked at the click, not after the tab's first picture: the read, the
  // longest part of opening Frais, runs while the tab is drawn.
  const openTab = (id: TabId) => {
    if ((id === 'frais' || id === 'remboursements') && expenses.stale) expenses.read().catch(() => undefined);
    setTab(id);
  };

  const onTabKey = (e: KeyboardEvent, index: number) => {
    const step = e.key === 'ArrowRight' ? 1 : e.key === 'ArrowLeft' ? -1 : 0;
    const target = e.key === 'Home' ? 0 : e.key === 'End' ? offered.length - 1 : step ? (index + step + offered.length) % offered.length : -1;
    if (target < 0) return;
    e.preventDefault();
    openTab(offered[target]);
    tabRefs.current[target]?.focus();
  };

  let content;
  switch (shown) {
    case 'synthese':
      content = (
        <SummaryTab
          year={year}
          thisYear={thisYear}
          params={params}
          report={report}
          dues={dues}
          reload={onChanged}
          setReport={setReport}
          period={period}
          setPeriod={setPeriod}
          goTab={openTab}
          onOpenSettings={props.onOpenSettings}
          setError={setError}
          withNames={withNames}
          setWithNames={setWithNames}
          exportStatus={exportStatus}
          setExportStatus={setExportStatus}
        />
      );
      break;
    case 'frais':
      content = (
        <ExpensesTab
          key={year}
          year={year}
          onChanged={onChanged}
          after={reel ? (changed) => <VehicleAllowanceCard year={year} onChanged={changed} /> : undefined}
          book={expenses}
        />
      );
      break;
    case 'fixes':
      content = <FixedChargesTab onChanged={onChanged} />;
      break;
    case 'remboursements':
      content = <ReceiptsAndRefundsTab key={year} year={year} onChanged={onChanged} book={expenses} />;
      break;
    case 'redevances':
      content = <FeesReceivedTab forecasts={fees.forecasts} summary={fees.summary} onChanged={() => void fees.reload()} />;
      break;
    case 'cotisations':
      content = <ContributionsTab report={report} year={year} onChanged={onChanged} onReport={setReport} />;
      break;
    case 'comparaison':
      content = <RegimeComparisonTab year={year} />;
      break;
    case 'materiel':
      content = (
        <EquipmentTab year={year} assets={report?.assets ?? []} threshold={params.immo_threshold_cents} onChanged={onChanged} />
      );
      break;
  }

  return (
    <div class="stack accounting">
      <PageHeader
        title="Comptabilité"
        subtitle={reel ? 'Régime réel : recettes de vos factures, frais saisis.' : 'Micro-BNC : calculé à partir de vos factures.'}
      >
        <select class="field-input year-select" aria-label="Année" value={String(year)} onChange={(e) => setYear(Number(e.currentTarget.value))}>
          {yearChoices(thisYear).map((y) => (
            <option key={y} value={String(y)}>
              {y}
            </option>
          ))}
        </select>
      </PageHeader>
      <div role="tablist" aria-label="Rubriques de la comptabilité" class="tab-list">
        {offered.map((id, i) => {
          const Icon = tabLook[id].icon;
          const selected = id === shown;
          return (
            <button
              key={id}
              ref={(el) => {
                tabRefs.current[i] = el;
              }}
              type="button"
              role="tab"
              id={`compta-tab-${id}`}
              aria-selected={selected}
              aria-controls="compta-panel"
              tabIndex={selected ? 0 : -1}
              class="tab"
              onClick={() => openTab(id)}
              onKeyDown={(e) => onTabKey(e, i)}
            >
              <Icon size={16} />
              {tabLook[id].label}
            </button>
          );
        })}
      </div>
      <ErrorLine message={error} />
      <div role="tabpanel" id="compta-panel" aria-labelledby={`compta-tab-${shown}`}>
        {content}
      </div>
    </div>
  );
}
