// Two cards that explain figures depending on the practitioner's situation:
// the start of activity (or the micro-entrepreneur's ACRE) and the split of
// the CSG-CRDS paid, with the official deductible amount when known.
import { useState } from 'preact/hooks';
import { accountingActivityGet, accountingCsgOfficialSet } from '../../commands/api';
import { ErrorLine, TextField } from '../../components/fields';
import { HelpPopover } from '../../components/HelpPopover';
import { linkButton, secondaryButton, SectionCard, StatusBadge } from '../../components/structure';
import { formatAmount, formatDayMonthYear } from '../../lib/format';
import { useAction, useRead } from '../../lib/reads';
import { acreStatusLabels, activityPhaseLabels, optionLabel, type AccountingReport } from './model';

/** The activity status fields the card reads. */
interface ActivityFigures {
  micro: boolean;
  acre_status: string;
  micro_acre_applied: boolean;
  micro_acre_reduction_cents: number;
  warnings: string[];
  applicable: boolean;
  phase: string;
  start: string | null;
  provisions_source: string;
  provisions_cents: number;
  definitive_source: string;
  definitive_cents: number;
  acre_applied: boolean;
  acre_reduction_cents: number;
  definitive_before_acre_cents: number;
  regularisation_cents: number | null;
  paid_cents: number;
  no_payment_until: string | null;
  first_payment: string | null;
  forfait_lines: Array<{ key: string; label: string; cents: number }>;
  forfait_cents: number;
}

const acreBadge = (status: string) => `ACRE : ${optionLabel(acreStatusLabels, status).toLowerCase()}`;

function Warnings({ list }: { list: readonly string[] }) {
  return (
    <>
      {list.map((w, i) => (
        <p key={i} class="notice-warning" role="note">
          {w}
        </p>
      ))}
    </>
  );
}

const provisionsCaption: Record<string, string> = {
  forfait: "Provisions (forfait de début d'activité)",
  appelees: 'Provisions (appels saisis)',
};

const threeAmountsHelp =
  "Trois montants distincts. Les provisions sont ce que l'URSSAF vous appelle (le forfait de début d'activité tant que vous n'avez saisi aucun appel). Les cotisations définitives estimées sont ce que votre activité génère. La régularisation est leur écart : positive, vous aurez à payer ; négative, vous aurez un remboursement. Ce que vous avez réellement payé est un quatrième chiffre, indépendant.";

/** Reloaded whenever `token` (the current report) changes, so every change of figures refreshes it. */
export function ActivityStartCard(props: { year: number; token: unknown }) {
  const read = useRead(() => accountingActivityGet(props.year).then((status) => status as unknown as ActivityFigures), [
    props.year,
    props.token,
  ]);
  const s = read.value;
  const error = read.error;

  if (!s) return <ErrorLine message={error} />;
  if (s.micro) {
    if (s.acre_status === 'non_demandee' || s.acre_status === 'refusee') return null;
    return (
      <SectionCard title="ACRE du micro-entrepreneur">
        <div>
          <StatusBadge>{acreBadge(s.acre_status)}</StatusBadge>
        </div>
        <p>
          {s.micro_acre_applied
            ? `Réduction de l'année sur vos cotisations : -${formatAmount(s.micro_acre_reduction_cents)}`
            : 'Aucune réduction calculée pour cette année.'}
        </p>
        <Warnings list={s.warnings} />
      </SectionCard>
    );
  }
  if (!s.applicable || s.phase === 'unknown' || s.phase === 'established') return null;
  const regul = s.regularisation_cents;
  return (
    <SectionCard title="Début d'activité et régularisation">
      <div class="row">
        <StatusBadge tone="good">{activityPhaseLabels[s.phase] ?? s.phase}</StatusBadge>
        {s.start && <span>Création le {formatDayMonthYear(s.start)}</span>}
        <StatusBadge>{acreBadge(s.acre_status)}</StatusBadge>
        <HelpPopover text={threeAmountsHelp} />
      </div>
      <div class="stat-boxes">
        <div class="stat-box">
          <span class="muted-text">{provisionsCaption[s.provisions_source] ?? 'Provisions'}</span>
          <strong class="tabular">{s.provisions_source === 'aucune' ? 'aucune' : formatAmount(s.provisions_cents)}</strong>
        </div>
        <div class="stat-box">
          <span class="muted-text">
            {s.definitive_source === 'previsionnel'
              ? 'Cotisations définitives estimées (revenu prévisionnel)'
              : 'Cotisations définitives estimées (revenu constaté)'}
          </span>
          <strong class="tabular">{formatAmount(s.definitive_cents)}</strong>
          {s.acre_applied && (
            <span class="muted-text">
              dont ACRE : -{formatAmount(s.acre_reduction_cents)} (sans ACRE : {formatAmount(s.definitive_before_acre_cents)})
            </span>
          )}
        </div>
        <div class="stat-box">
          <span class="muted-text">Régularisation estimée</span>
          <strong class="tabular">{regul === null ? 'indisponible' : formatAmount(regul)}</strong>
          {regul !== null && <span class="muted-text">{regul > 0 ? 'à payer' : regul < 0 ? 'à recevoir' : 'aucun écart'}</span>}
        </div>
      </div>
      <p class="row">
        <span>
          Payé à ce jour : {formatAmount(s.paid_cents)}
          {s.first_payment && s.no_payment_until
            ? ` · Aucun paiement avant le ${formatDayMonthYear(s.no_payment_until)} ; premier paiement le ${formatDayMonthYear(s.first_payment)}`
            : ''}
        </span>
        {s.first_payment && s.no_payment_until && <StatusBadge tone="warn">indicatif</StatusBadge>}
      </p>
      {s.forfait_lines.length > 0 && (
        <details class="chart-details">
          <summary>Détail du forfait de début d'activité ({formatAmount(s.forfait_cents)})</summary>
          <dl class="calc-rows">
            {s.forfait_lines.map((l) => (
              <div key={l.key} class="calc-row">
                <span />
                <dt>{l.label}</dt>
                <dd class="tabular">{formatAmount(l.cents)}</dd>
              </div>
            ))}
          </dl>
        </details>
      )}
      <Warnings list={s.warnings} />
    </SectionCard>
  );
}

const csgHelp =
  "L'échéancier URSSAF donne une seule ligne « CSG-CRDS ». Le logiciel la ventile au prorata des taux de l'année (6,8 % de CSG déductible, 2,4 % de CSG non déductible, 0,5 % de CRDS, soit 9,7 % au total) : c'est une estimation. Seule la CSG déductible se déduit du bénéfice fiscal, l'année où elle est payée, régularisation de l'année précédente comprise. La CSG non déductible et la CRDS ne se déduisent pas. Si vous avez l'attestation de l'URSSAF, saisissez la CSG déductible qu'elle indique : elle remplace l'estimation.";

/**
 * A typed amount sent by a command that answers the whole year report (the
 * official CSG, the forecast): busy while it runs, the field emptied on success.
 */
export function useReportAmount(command: (amount: string | null) => Promise<unknown>, onReport: (r: AccountingReport) => void) {
  const [text, setText] = useState('');
  const { busy, error, run } = useAction();
  // The frame takes the new report even once this card went.
  const send = (amount: string | null) =>
    run(
      async () => onReport((await command(amount)) as AccountingReport),
      () => setText(''),
    );
  return { text, setText, busy, error, send };
}

/** The CSG fields of the report. */
export type CsgFigures = Pick<
  AccountingReport,
  'csg_total_cents' | 'csg_deductible_cents' | 'csg_non_deductible_cents' | 'crds_cents' | 'csg_deductible_estimated_cents' | 'csg_official'
>;

export function CsgBreakdownCard(props: {
  report: CsgFigures;
  year: number;
  reel: boolean;
  onReport: (report: AccountingReport) => void;
}) {
  const { text, setText, busy, error, send } = useReportAmount((amount) => accountingCsgOfficialSet(props.year, amount), props.onReport);
  const r = props.report;
  if (r.csg_total_cents === 0) return null;

  const rest = r.csg_non_deductible_cents + r.crds_cents;
  return (
    <SectionCard title={`CSG-CRDS payée en ${props.year}`}>
      <p class="row">
        Total payé : {formatAmount(r.csg_total_cents)} (provisions et régularisation).
        <HelpPopover text={csgHelp} label="Comment est ventilée la CSG-CRDS ?" />
      </p>
      <div class="stat-boxes">
        <div class="stat-box">
          <span class="muted-text">CSG déductible</span>
          <strong class="tabular">{formatAmount(r.csg_deductible_cents)}</strong>
          <span class="muted-text">{r.csg_official ? 'officielle' : 'estimée'}</span>
        </div>
        <div class="stat-box">
          <span class="muted-text">CSG non déductible</span>
          <strong class="tabular">{formatAmount(r.csg_non_deductible_cents)}</strong>
          <span class="muted-text">estimée</span>
        </div>
        <div class="stat-box">
          <span class="muted-text">CRDS</span>
          <strong class="tabular">{formatAmount(r.crds_cents)}</strong>
          <span class="muted-text">estimée</span>
        </div>
      </div>
      <p class="muted-text">
        {props.reel
          ? `Seule la CSG déductible (${formatAmount(r.csg_deductible_cents)}) se déduit de votre bénéfice fiscal. Les ${formatAmount(rest)} restants (CSG non déductible et CRDS) ne se déduisent pas.`
          : "Au micro-BNC, rien de cette CSG ne se déduit : l'abattement forfaitaire de 34 % tient lieu de toutes les charges. Elle sort seulement de votre trésorerie."}
      </p>
      <div class="row csg-official">
        <TextField label="CSG déductible de l'attestation URSSAF (€)" value={text} onChange={setText} />
        <button type="button" class={secondaryButton} disabled={busy || text.trim() === ''} onClick={() => void send(text)}>
          Remplacer l'estimation
        </button>
      </div>
      {r.csg_official && (
        <p>
          Montant officiel retenu. L'estimation automatique était de {formatAmount(r.csg_deductible_estimated_cents)}.{' '}
          <button type="button" class={linkButton} disabled={busy} onClick={() => void send(null)}>
            Revenir à l'estimation
          </button>
        </p>
      )}
      <ErrorLine message={error} />
    </SectionCard>
  );
}
