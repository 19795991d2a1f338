// The "Cotisations" tab of the classic social regime: called, paid and to
// come; the official contribution table with the tax base it gives; the
// year's estimate with its regularisation; the start-of-activity and CSG cards.
import urssafPicture from '../../../assets/urssaf-cotisations-annuelles.png';
import { useEffect, useRef, useState } from 'preact/hooks';
import { accountingForecastSet, socialTableGet, socialTableSet } from '../../commands/api';
import { ErrorLine, StatusLine, TextField } from '../../components/fields';
import { HelpPopover } from '../../components/HelpPopover';
import { linkButton, primaryButton, secondaryButton, SectionCard, StatusBadge } from '../../components/structure';
import { formatAmount } from '../../lib/format';
import { useAction, useRead } from '../../lib/reads';
import {
  contributionFigures,
  formatRegularisation,
  nextCell,
  regularisationText,
  tableFigures,
  tableTotals,
  type Cells,
  type ContributionFigures,
  type SocialTable,
  type TableFigures,
} from './contributions';
import { centsToInput, type AccountingReport } from './model';
import { SegmentedChoice } from '../../components/SegmentedChoice';
import { ActivityStartCard, CsgBreakdownCard, useReportAmount } from './SocialCards';
import { Form } from '../../components/Form';

const minimumContributionsHelp =
  "Les cotisations minimales sont des montants annuels officiels, dus même quand le revenu est très faible ou déficitaire : elles peuvent donc dépasser votre revenu professionnel. La retraite de base minimale s'applique sous 5 409 € de revenu (450 Smic horaires) ; les indemnités journalières et l'invalidité-décès ont aussi un plancher. Ne sont pas gérés ici : début d'activité (base forfaitaire des deux premières années, proratisée), ACRE, RSA, prime d'activité et autres situations particulières. Vérifiez votre cas auprès de l'URSSAF.";

const reliabilityHelp =
  "« Barème officiel » : les taux et les minima viennent de l'URSSAF. Les montants affichés sont un calcul du logiciel, pas des montants confirmés par l'URSSAF.";

function FigureSourceTag(props: { typed?: boolean }) {
  return props.typed ? <span class="source-tag is-typed">Hypothèse, saisie par vous</span> : <span class="source-tag">Chiffres réels</span>;
}

/** The table figures of a year under the real regime; a failed or late lookup gives none. */
function useTableFigures(report: AccountingReport, year: number): TableFigures | null {
  const reel = report.regime === 'reel';
  const figures = useRead(
    () =>
      socialTableGet(year).then(
        (t) => tableFigures(t as unknown as SocialTable),
        () => null,
      ),
    [report, year],
    { when: reel },
  );
  return reel ? figures.value : null;
}

export function ContributionsTab(props: {
  report: AccountingReport | null;
  year: number;
  onChanged: () => void;
  onReport: (report: AccountingReport) => void;
}) {
  if (!props.report) return null;
  return <ContributionsContent {...props} report={props.report} />;
}

function ContributionsContent(props: { report: AccountingReport; year: number; onChanged: () => void; onReport: (r: AccountingReport) => void }) {
  const { report, year } = props;
  const table = useTableFigures(report, year);
  const figures = contributionFigures(report, year, table);
  const reel = report.regime === 'reel';
  return (
    <div class="stack">
      <ContributionsSynthesis figures={figures} year={year} />
      {reel && <SocialTableEditor year={year} onChanged={props.onChanged} />}
      <ContributionEstimate report={report} year={year} figures={figures} onReport={props.onReport} />
      <ActivityStartCard year={year} token={report} />
      <CsgBreakdownCard report={report} year={year} reel={reel} onReport={props.onReport} />
    </div>
  );
}

function ContributionsSynthesis({ figures: f, year }: { figures: ContributionFigures; year: number }) {
  const share = f.called > 0 ? Math.min(100, Math.max(0, (f.paid / f.called) * 100)) : 0;
  const shareText = `${Math.round(share)} % de l'appelé déjà payé`;
  return (
    <SectionCard title={`Synthèse des cotisations ${year}`}>
      <div class="row">
        <HelpPopover
          label="Appelé, payé et appels à venir : quelle différence ?"
          text={`Le payé est ce que vous avez saisi comme paiement. L'appelé est ce que l'URSSAF vous réclame pour l'année : il vient du « Détail des cotisations ${year} » quand il est rempli : la régularisation de ${year - 1} que vous réglez cette année plus les provisions de ${year}, sinon de l'échéancier que vous avez saisi dans Frais (payé + appels à venir). Les appels à venir sont ce qui reste à payer d'ici la fin de l'année : l'appelé moins le payé.`}
        />
      </div>
      <div class="stat-boxes">
        <div class="stat-box">
          <span class="muted-text">Appelées pour l'année</span>
          <strong class="tabular">{formatAmount(f.called)}</strong>
          <span class="muted-text">{f.fromTable ? `régularisation ${year - 1} + provisions ${year}` : 'payé + à venir'}</span>
        </div>
        <div class="stat-box">
          <span class="muted-text">Payées à ce jour</span>
          <strong class="tabular">{formatAmount(f.paid)}</strong>
          <span class="muted-text">d'après vos paiements saisis</span>
        </div>
        <div class={f.scheduled > 0 ? 'stat-box is-warning' : 'stat-box'}>
          <span class="muted-text">Appels à venir</span>
          <strong class="tabular">{formatAmount(f.scheduled)}</strong>
        </div>
      </div>
      {f.called > 0 && (
        <>
          <div class="progress" role="img" aria-label={shareText}>
            <span class="progress-fill" style={{ width: `${share}%` }} />
          </div>
          <p class="muted-text">{shareText}</p>
        </>
      )}
    </SectionCard>
  );
}

const urssafHelp =
  "Sur votre espace en ligne de l'URSSAF (« Mes services en ligne »), menu « Cotisations et Paiements », puis, dans la colonne « Revenus et cotisations », « Cotisations annuelles » (encadré en rouge ci-dessous). Recopiez les provisionnelles et les définitives de chaque ligne.";

const cellsOf = (t: SocialTable): Cells =>
  Object.fromEntries(
    t.lines.map((l) => [
      l.key,
      { p: l.provisional_cents ? centsToInput(l.provisional_cents) : '', d: l.definitive_cents ? centsToInput(l.definitive_cents) : '' },
    ]),
  );

function SocialTableEditor(props: { year: number; onChanged: () => void }) {
  const [tableYear, setTableYear] = useState(props.year);
  const [cells, setCells] = useState<Cells>({});
  const [saved, setSaved] = useState(false);
  const [showTax, setShowTax] = useState(true);
  const action = useAction();
  const inputs = useRef<Record<string, HTMLInputElement | null>>({});

  useEffect(() => setTableYear(props.year), [props.year]);

  const tables = useRead(
    async () => {
      const own = socialTableGet(tableYear);
      const screen = tableYear === props.year ? own : socialTableGet(props.year);
      const [t, y] = await Promise.all([own, screen]);
      return { table: t as unknown as SocialTable, yearTable: y as unknown as SocialTable };
    },
    [tableYear, props.year],
    {
      then: (read) => {
        setCells(cellsOf(read.table));
        setShowTax(true);
      },
    },
  );
  // The table being read again is not shown meanwhile.
  const table = tables.pending ? null : (tables.value?.table ?? null);
  const yearTable = tables.value?.yearTable ?? null;
  const error = action.error ?? (tables.pending ? null : tables.error);
  const setError = action.setError;

  const edit = (key: string, column: 'p' | 'd', text: string) => {
    setCells((c) => ({ ...c, [key]: { ...(c[key] ?? { p: '', d: '' }), [column]: text } }));
    setSaved(false);
    setShowTax(false);
  };

  const save = async (withTax: boolean) => {
    if (!table) return;
    const lines = table.lines.map((l) => ({ key: l.key, provisional: cells[l.key]?.p ?? '', definitive: cells[l.key]?.d ?? '' }));
    const sent: { table?: SocialTable } = {};
    const write = async () => {
      sent.table = (await socialTableSet(tableYear, lines)) as unknown as SocialTable;
      props.onChanged();
      return sent.table;
    };
    const shown = await action.run(write, (stored) => {
      tables.set((t) => ({ table: stored, yearTable: t?.yearTable ?? stored }));
      setCells(cellsOf(stored));
      setSaved(true);
    });
    const stored = sent.table;
    if (!shown || !withTax || !stored) return;
    const readYear = async () => (tableYear === props.year ? stored : ((await socialTableGet(props.year)) as unknown as SocialTable));
    await action.run(readYear, (screen) => {
      tables.set((t) => ({ table: t?.table ?? stored, yearTable: screen }));
      setShowTax(true);
    });
  };

  const onCellKey = (e: KeyboardEvent, cell: string) => {
    if (e.key !== 'Enter' || !table) return;
    e.preventDefault();
    const target = nextCell(cell, table.lines.length);
    const el = target ? inputs.current[target] : null;
    el?.focus();
    el?.select();
  };

  if (!table || !yearTable) {
    return (
      <SectionCard title="Détail des cotisations">
        <ErrorLine message={error} />
      </SectionCard>
    );
  }
  const totals = tableTotals(table.lines, cells);
  const y = props.year;
  const taxShown = showTax && (yearTable.filled || yearTable.previous_table_present);
  return (
    <SectionCard title="Détail des cotisations">
      <p class="row">
        Où trouver ces montants ?
        <HelpPopover
          text={urssafHelp}
          label="Où trouver ces montants sur le site de l'URSSAF ?"
          image={{
            src: urssafPicture,
            alt: "Menu « Cotisations et Paiements » de l'espace en ligne de l'URSSAF, avec « Cotisations annuelles » encadré en rouge",
          }}
        />
      </p>
      <SegmentedChoice
        label="Tableau à remplir"
        value={String(tableYear)}
        options={[y - 1, y].map((n) => ({ value: String(n), label: String(n) }))}
        onChange={(v) => {
          setSaved(false);
          setError(null);
          setTableYear(Number(v));
        }}
      />
      <Form
        draft={{ title: 'Détail des cotisations', values: cells, opened: cellsOf(table) }}
        class="stack"
        noValidate
        onSubmit={(e) => {
          e.preventDefault();
          void save(false);
        }}
      >
        <div class="table-scroll">
          <table class="figure-table social-table">
            <thead>
              <tr>
                <th scope="col">Cotisations et contributions sociales</th>
                <th scope="col">Provisionnelles {tableYear}</th>
                <th scope="col">Définitives {tableYear}</th>
                <th scope="col">
                  Régularisation{' '}
                  <HelpPopover
                    label="Quand se paie la régularisation ?"
                    text={`La régularisation de ${tableYear} (cotisations définitives moins provisionnelles) sera à payer en ${tableYear + 1} : elle se déduira donc du bénéfice de ${tableYear + 1}, et non de celui de ${tableYear}. Positive, elle est à payer ; négative, elle est à recevoir.`}
                  />
                </th>
              </tr>
            </thead>
            <tbody>
              {table.lines.map((l, i) => (
                <tr key={l.key}>
                  <th scope="row">{l.label}</th>
                  {(['p', 'd'] as const).map((column) => (
                    <td key={column}>
                      <input
                        ref={(el) => {
                          inputs.current[`${column}:${i}`] = el;
                        }}
                        class="field-input cell-input tabular"
                        inputMode="decimal"
                        placeholder="0"
                        aria-label={`${l.label}, ${column === 'p' ? 'provisionnelles' : 'définitives'}`}
                        value={cells[l.key]?.[column] ?? ''}
                        onInput={(e) => edit(l.key, column, e.currentTarget.value)}
                        onKeyDown={(e) => onCellKey(e, `${column}:${i}`)}
                      />
                    </td>
                  ))}
                  <td class="tabular">{formatRegularisation(totals.rows[i].regularisation)}</td>
                </tr>
              ))}
            </tbody>
            <tfoot>
              <tr>
                <th scope="row">Total</th>
                <td class="tabular">{formatAmount(totals.provisional)}</td>
                <td class="tabular">{formatAmount(totals.definitive)}</td>
                <td class="tabular is-strong">{formatRegularisation(totals.regularisation)}</td>
              </tr>
            </tfoot>
          </table>
        </div>
        <ErrorLine message={error} />
        <StatusLine text={saved ? 'Tableau enregistré.' : null} />
        <div class="row">
          <button type="submit" class={secondaryButton} disabled={action.busy}>
            Enregistrer
          </button>
          <button type="button" class={primaryButton} disabled={action.busy} onClick={() => void save(true)}>
            Calcul fiscal
          </button>
        </div>
      </Form>
      {taxShown && <TaxBlock table={yearTable} year={y} onFillPrevious={() => setTableYear(y - 1)} />}
    </SectionCard>
  );
}

function TaxBlock(props: { table: SocialTable; year: number; onFillPrevious: () => void }) {
  const { table: t, year } = props;
  return (
    <div role="group" aria-label={`Assiette fiscale ${year}`} class="stack tax-block">
      <h3>1. Cotisations que vous pouvez déduire</h3>
      <dl class="calc-rows">
        <div class="calc-row">
          <span />
          <dt>Provisions de {year}, part déductible</dt>
          <dd class="tabular">{formatAmount(t.deductible_provisional_cents)}</dd>
        </div>
        <div class="calc-row is-shaded">
          <span />
          <dt>
            Régularisation {year - 1} réglée en {year}, part déductible{' '}
            <HelpPopover
              label="Et la part non déductible ?"
              text={`Payées sans être déductibles (CSG non déductible, CRDS) : ${formatAmount(t.non_deductible_cents)}. Ces montants ont bien été payés, mais ne se déduisent pas du bénéfice : ils ne sont pas dans les cotisations déductibles.`}
            />
          </dt>
          <dd class="tabular">
            {t.previous_table_present ? (
              formatAmount(t.previous_regularisation_deductible_cents)
            ) : (
              <button type="button" class={linkButton} onClick={props.onFillPrevious}>
                Remplir le tableau {year - 1}
              </button>
            )}
          </dd>
        </div>
        <div class="calc-row is-highlight">
          <span />
          <dt>
            Cotisations déductibles de {year}{' '}
            <HelpPopover
              label="À quoi servent les cotisations déductibles ?"
              text="C'est le montant que vous déduisez de votre chiffre d'affaires, avec vos frais professionnels, pour obtenir l'assiette fiscale (le bénéfice imposable) de l'année."
            />
          </dt>
          <dd class="tabular">{formatAmount(t.deductible_year_cents)}</dd>
        </div>
      </dl>
      <h3>2. Votre bénéfice imposable</h3>
      <dl class="calc-rows">
        {[
          [`Recettes de ${year}`, formatAmount(t.receipts_cents)],
          ['Frais professionnels (hors cotisations)', formatAmount(t.expenses_cents)],
          ['Bénéfice avant cotisations', formatAmount(t.profit_before_social_cents)],
          [`Moins les cotisations déductibles de ${year}`, `- ${formatAmount(t.deductible_year_cents)}`],
        ].map(([label, value], i) => (
          <div key={label} class={i % 2 === 1 ? 'calc-row is-shaded' : 'calc-row'}>
            <span />
            <dt>{label}</dt>
            <dd class="tabular">{value}</dd>
          </div>
        ))}
        <div class="calc-row is-highlight">
          <span />
          <dt>Assiette fiscale (bénéfice imposable)</dt>
          <dd class="tabular figure-card-value">{formatAmount(t.taxable_cents)}</dd>
        </div>
      </dl>
    </div>
  );
}

function estimateHelp(report: AccountingReport, year: number): string {
  const base =
    report.social_assiette_kind === 'micro_bnc_34'
      ? "Au micro-BNC, l'assiette sociale est votre recette après l'abattement forfaitaire micro-BNC de 34 % (minimum de 305 € compris). Aucun frais ne se déduit, et l'abattement de 26 % ne s'y ajoute jamais."
      : "Revenu brut social : vos recettes moins vos frais professionnels, sans déduire vos cotisations personnelles. L'assiette sociale en est 74 % (abattement forfaitaire de 26 %).";
  return `${base} Ces cotisations sont dues au titre de ${year} (calculées sur les revenus de ${year}) mais se paient en deux temps : les appels provisionnels pendant ${year}, puis la régularisation en ${year + 1}, quand le revenu définitif est connu. Chaque cotisation applique ensuite le barème de l'année de la CIPAV et de l'URSSAF, avec ses planchers, plafonds et minima. « Barème officiel » signale une ligne dont les taux et minima sont lus sur la page de l'URSSAF ; « indicatif » signale une formule ou une assiette qui reste à confirmer.`;
}

function ContributionEstimate(props: { report: AccountingReport; year: number; figures: ContributionFigures; onReport: (r: AccountingReport) => void }) {
  const { report: r, year } = props;
  if (!r.social_estimate_available) {
    return (
      <SectionCard title={`Estimation des cotisations au titre de ${year}`}>
        <p class="muted-text">{r.social_estimate_note ?? 'Estimation non disponible.'}</p>
      </SectionCard>
    );
  }
  const forecast = r.social_forecast_gross_cents !== null;
  const forecastOf = (key: string) => r.social_forecast_lines.find((l) => l.key === key);
  const minimum = <StatusBadge tone="warn">minimum</StatusBadge>;
  return (
    <SectionCard title={`Estimation des cotisations au titre de ${year}`}>
      <p class="row">
        Régime classique, CIPAV, barème {r.social_scale_year}.
        {r.social_scale_provisional && <StatusBadge tone="warn">Barème {r.social_scale_year} utilisé à titre provisoire</StatusBadge>}
        {r.social_level === 'regulatory' && <StatusBadge tone="warn">Estimation indicative</StatusBadge>}
        {r.social_warnings.length > 0 && (
          <HelpPopover label="Ce que l'estimation ne gère pas" text={r.social_warnings.map((w) => `• ${w}`).join('\n\n')} />
        )}
        <HelpPopover label="Comment sont estimées les cotisations ?" text={estimateHelp(r, year)} />
      </p>
      <SocialBaseCards report={r} year={year} onReport={props.onReport} />
      <RegularisationCards report={r} year={year} figures={props.figures} />
      <details class="chart-details">
        <summary>Voir le détail du calcul (cotisation par cotisation)</summary>
        <div class="table-scroll">
          <table class="figure-table">
            <thead>
              <tr>
                <th scope="col">Cotisation</th>
                <th scope="col">
                  Assiette retenue <HelpPopover label="Pourquoi des cotisations minimales ?" text={minimumContributionsHelp} />
                </th>
                <th scope="col">Constaté à ce jour</th>
                {forecast && <th scope="col">Prévisionnel annuel</th>}
                <th scope="col">
                  Fiabilité <HelpPopover label="Que veut dire « Barème officiel » ?" text={reliabilityHelp} />
                </th>
              </tr>
            </thead>
            <tbody>
              {r.social_lines.map((l) => {
                const f = forecastOf(l.key);
                return (
                  <tr key={l.key}>
                    <th scope="row">{l.label}</th>
                    <td class="tabular muted-text">{formatAmount(l.base_cents)}</td>
                    <td class="tabular">
                      {formatAmount(l.cents)} {l.minimum_applied && minimum}
                    </td>
                    {forecast && (
                      <td class="tabular">
                        {f ? (
                          <>
                            {formatAmount(f.cents)} {f.minimum_applied && minimum}
                          </>
                        ) : (
                          '-'
                        )}
                      </td>
                    )}
                    <td>
                      {l.level === 'verified' ? (
                        <StatusBadge tone="good">Barème officiel</StatusBadge>
                      ) : (
                        <StatusBadge tone="warn">indicatif</StatusBadge>
                      )}
                    </td>
                  </tr>
                );
              })}
            </tbody>
            <tfoot>
              <tr>
                <th scope="row">Total estimé</th>
                <td />
                <td class="tabular is-strong">{formatAmount(r.social_cents)}</td>
                {forecast && <td class="tabular is-strong">{formatAmount(r.social_forecast_cents)}</td>}
                <td />
              </tr>
            </tfoot>
          </table>
        </div>
        {(r.social_minima_applied || r.social_forecast_minima_applied) && (
          <p class="row muted-text">
            Des cotisations minimales s'appliquent : elles peuvent dépasser votre revenu professionnel.
            <HelpPopover label="Pourquoi des cotisations minimales ?" text={minimumContributionsHelp} />
          </p>
        )}
      </details>
    </SectionCard>
  );
}

function SocialBaseCards(props: { report: AccountingReport; year: number; onReport: (r: AccountingReport) => void }) {
  const { report: r, year } = props;
  const { text, setText, busy, error, send } = useReportAmount((amount) => accountingForecastSet(year, amount), props.onReport);
  const micro = r.social_assiette_kind === 'micro_bnc_34';
  const ongoing = year >= new Date().getFullYear();
  const forecast = r.social_forecast_gross_cents;
  const reached = forecast && forecast > 0 ? Math.min(100, Math.max(0, (r.social_gross_cents / forecast) * 100)) : null;


  return (
    <div class="card-pair">
      <div class="figure-card">
        <FigureSourceTag />
        <div class="figure-card-label">
          <span>
            {micro ? 'Recettes constatées' : 'Revenu brut social constaté'}
            {ongoing ? " depuis le début de l'année" : ` en ${year}`}
          </span>
          {micro ? (
            <HelpPopover
              label="Que sont les recettes constatées ?"
              text={`Au micro-BNC, la base des cotisations est votre chiffre d'affaires : les recettes enregistrées, soit ${formatAmount(r.receipts_cents)}. Aucun frais ne se déduit ; l'abattement forfaitaire de 34 % s'applique ensuite pour donner l'assiette sociale.`}
            />
          ) : (
            <HelpPopover
              label="Qu'est-ce que le revenu brut social ?"
              text={[
                'Le revenu brut social est ce qui sert de point de départ au calcul de vos cotisations : vos recettes moins vos frais professionnels, sans déduire vos cotisations personnelles.',
                `Pour vous, à ce jour : ${formatAmount(r.receipts_cents)} de recettes enregistrées moins ${formatAmount(r.expenses_to_date_cents)} de frais professionnels = ${formatAmount(r.social_gross_cents)}.`,
                "L'assiette sociale en est 74 % (abattement forfaitaire de 26 %).",
              ].join('\n\n')}
            />
          )}
        </div>
        <p class="figure-card-value tabular">{formatAmount(r.social_gross_cents)}</p>
        <span class="pill">
          Assiette sociale {formatAmount(r.social_assiette_cents)} {micro ? '(après abattement de 34 %)' : '(74 %)'}
        </span>
        {ongoing && reached !== null && (
          <>
            <div class="progress" role="img" aria-label="Part du prévisionnel annuel déjà constatée">
              <span class="progress-fill" style={{ width: `${reached}%` }} />
            </div>
            <p class="muted-text">{Math.round(reached)} % du prévisionnel annuel déjà atteint</p>
          </>
        )}
      </div>
      {ongoing && (
        <div class="figure-card">
          <FigureSourceTag typed />
          <div class="figure-card-label">
            <span>{micro ? 'Recettes annuelles prévisionnelles' : 'Revenu brut social annuel prévisionnel'}</span>
            <HelpPopover
              label="D'où vient ce chiffre ?"
              text="Ce chiffre est saisi par vous, il n'est pas calculé : c'est ce que vous prévoyez pour toute l'année. Le revenu constaté n'est qu'un cumul partiel, alors que les cotisations minimales sont des montants annuels ; l'estimation des cotisations de l'année, et le « À prévoir pour l'année suivante » du tableau de bord, s'appuient sur lui dès qu'il est saisi."
            />
          </div>
          <p class="figure-card-value tabular">{forecast === null ? 'non saisi' : formatAmount(forecast)}</p>
          {forecast !== null && <span class="pill">Assiette sociale {formatAmount(r.social_forecast_assiette_cents)}</span>}
          <div class="row csg-official">
            <TextField
              label={forecast === null ? 'Saisir mon prévisionnel (€)' : 'Modifier mon prévisionnel (€)'}
              value={text}
              onChange={setText}
              help={
                micro
                  ? "Vos recettes prévues sur toute l'année. L'abattement de 34 % s'applique ensuite."
                  : "Vos recettes prévues sur l'année, moins vos frais professionnels prévus, sans déduire vos cotisations personnelles."
              }
            />
            <button type="button" class={secondaryButton} disabled={busy || text.trim() === ''} onClick={() => void send(text)}>
              Estimer
            </button>
            {forecast !== null && (
              <button type="button" class={linkButton} disabled={busy} onClick={() => void send(null)}>
                Effacer
              </button>
            )}
          </div>
          <ErrorLine message={error} />
        </div>
      )}
    </div>
  );
}

function RegularisationCards(props: { report: AccountingReport; year: number; figures: ContributionFigures }) {
  const { report: r, year, figures: f } = props;
  if (f.calledForYear <= 0) {
    return (
      <p class="muted-box">
        Renseignez vos provisions de {year} (le « Détail des cotisations {year} », ou vos paiements dans Frais) pour connaître la régularisation
        à prévoir en {year + 1}.
      </p>
    );
  }
  const cards: Array<{ title: string; estimate: number; typed: boolean }> = [{ title: 'À ce jour (revenu constaté)', estimate: r.social_cents, typed: false }];
  if (f.forecast) cards.push({ title: "Sur l'année (revenu prévisionnel)", estimate: f.estimated, typed: true });
  return (
    <div class="card-pair">
      {cards.map((c) => {
        const t = regularisationText(c.estimate, f.calledForYear, year);
        return (
          <div key={c.title} class="figure-card">
            <FigureSourceTag typed={c.typed} />
            <div class="figure-card-label">
              <span>{c.title}</span>
            </div>
            <p class={t.tone === 'warn' ? 'figure-card-value tabular is-warning-ink' : 'figure-card-value tabular'}>{t.amount}</p>
            <p>{t.text}</p>
            <p class="muted-text">
              {formatAmount(c.estimate)} estimés − {formatAmount(f.calledForYear)} {f.against}
            </p>
          </div>
        );
      })}
    </div>
  );
}
