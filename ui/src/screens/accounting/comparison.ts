// The regime comparison's own computations: the best value of each row, the
// cost row at the user's marginal rate, the gaps and the verdict sentence.
// The scenarios themselves are the native side's.
import { formatAmount } from '../../lib/format';

export interface RegimeScenario {
  fiscal_regime: string;
  social_regime: string;
  current: boolean;
  applicable: boolean;
  note: string | null;
  receipts_cents: number;
  expenses_cents: number;
  abattement_cents: number | null;
  taxable_cents: number;
  social_cents: number;
  social_available: boolean;
  net_cents: number;
}

export interface ComparisonSet {
  receipts_cents: number;
  expenses_cents: number;
  scenarios: RegimeScenario[];
}

export interface RegimeComparison {
  year: number;
  to_date: ComparisonSet;
  hypothesis_input: { receipts_cents: number; expenses_cents: number } | null;
  hypothesis: ComparisonSet | null;
  tmi_percent: number | null;
}

export const fiscalRegimeLabels: Record<string, string> = { micro_bnc: 'Micro-BNC', reel: 'Réel' };
export const socialRegimeLabels: Record<string, string> = { micro_social: 'Micro-social', classique: 'Régime classique' };
export const scenarioName = (s: Pick<RegimeScenario, 'fiscal_regime' | 'social_regime'>) =>
  `${fiscalRegimeLabels[s.fiscal_regime] ?? s.fiscal_regime} + ${socialRegimeLabels[s.social_regime] ?? s.social_regime}`;

export const taxBrackets = [0, 11, 30, 41, 45] as const;

export interface ComparisonRow {
  key: string;
  label: string;
  value: (s: RegimeScenario) => number | null;
  better?: 'low' | 'high';
  help?: string;
  /** How a value is written (default `formatAmount`). */
  format?: (cents: number) => string;
  /** The value is already a gap to the best, so no gap is written under it. */
  isGap?: boolean;
}

export const comparisonRows: readonly ComparisonRow[] = [
  { key: 'receipts', label: 'Recettes', value: (s) => s.receipts_cents },
  { key: 'expenses', label: 'Frais professionnels réels', value: (s) => s.expenses_cents },
  {
    key: 'abattement',
    label: 'Abattement forfaitaire',
    value: (s) => s.abattement_cents,
    help: "Au micro-BNC, déduit d'office des recettes à la place des frais réels, pour l'impôt.",
  },
  {
    key: 'taxable',
    label: 'Bénéfice imposable',
    value: (s) => s.taxable_cents,
    better: 'low',
    help: "La base de l'impôt sur le revenu : plus elle est basse, moins vous êtes imposé. Au réel, elle déduit les cotisations estimées de l'année et vos frais à ce jour ; le bénéfice imposable de la Synthèse déduit les cotisations que vous avez payées et l'amortissement de toute l'année : les deux chiffres peuvent différer.",
  },
  {
    key: 'social',
    label: 'Cotisations sociales estimées',
    value: (s) => (s.social_available ? s.social_cents : null),
    better: 'low',
  },
  {
    key: 'net',
    label: 'Reste avant impôt',
    value: (s) => (s.social_available ? s.net_cents : null),
    help: "Recettes, moins frais réels, moins cotisations sociales, avant impôt sur le revenu. Les frais réels ne comptent ici que si vous les avez saisis. Cette ligne ne tient pas compte de l'impôt : regardez surtout le bénéfice imposable et les cotisations.",
  },
];

/** The indexes of the winning scenarios of a row; none when fewer than two values or all equal. */
export function rowWinners(row: ComparisonRow, scenarios: readonly RegimeScenario[]): number[] {
  if (!row.better) return [];
  const candidates = scenarios
    .map((s, i) => ({ i, s }))
    .filter(({ s }) => s.applicable && (row.key === 'taxable' || s.social_available))
    .map(({ i, s }) => ({ i, v: row.value(s) }))
    .filter((c): c is { i: number; v: number } => c.v !== null);
  if (candidates.length < 2) return [];
  const values = candidates.map((c) => c.v);
  const best = row.better === 'low' ? Math.min(...values) : Math.max(...values);
  if (values.every((v) => v === values[0])) return [];
  return candidates.filter((c) => c.v === best).map((c) => c.i);
}

/** Contributions plus income tax at the marginal rate, compared to the cheapest; null without a rate or a comparable scenario. */
export function costRow(scenarios: readonly RegimeScenario[], tmi: number | null): ComparisonRow | null {
  if (tmi === null) return null;
  const cost = (s: RegimeScenario) => s.social_cents + Math.round((s.taxable_cents * tmi) / 100);
  const comparable = scenarios.filter((s) => s.applicable && s.social_available);
  if (comparable.length === 0) return null;
  const reference = Math.min(...comparable.map(cost));
  return {
    key: 'cost',
    label: 'Écart de coût (cotisations + impôt)',
    value: (s) => (s.social_available ? cost(s) - reference : null),
    better: 'low',
    isGap: true,
    format: (cents) => (cents === 0 ? 'Référence' : `+ ${formatAmount(cents)}`),
    help: `Pour chaque statut : ses cotisations, plus l'impôt sur son bénéfice imposable à votre tranche de ${tmi} %. Chaque statut est comparé au moins cher, qui sert de référence : l'écart dit combien il vous coûterait de plus. Seul l'écart entre statuts a un sens : ce n'est pas votre impôt total.`,
  };
}

/** The gap written under a non-winning cell, or null. */
export function gapText(row: ComparisonRow, scenarios: readonly RegimeScenario[], winners: readonly number[], index: number): string | null {
  if (!row.better || row.isGap || winners.length === 0 || winners.includes(index)) return null;
  const s = scenarios[index];
  if (!s.applicable) return null;
  const own = row.value(s);
  const best = row.value(scenarios[winners[0]]);
  if (own === null || best === null || own === best) return null;
  return `${own > best ? '+' : '-'} ${formatAmount(Math.abs(own - best))}`;
}

export type VerdictPart = { text: string; bold?: boolean };

/** The sentence above the table, as parts so that names and gaps can be set in bold. */
export function verdict(scenarios: readonly RegimeScenario[], tmi: number | null): VerdictPart[] | null {
  const cost = costRow(scenarios, tmi);
  const costWinners = cost ? rowWinners(cost, scenarios) : [];
  const current = scenarios.findIndex((s) => s.current);
  if (cost && costWinners.length > 0) {
    const intro = `En comptant l'impôt à votre tranche de ${tmi} %, `;
    if (costWinners.length === 1 && costWinners[0] === current) {
      return [{ text: intro }, { text: 'votre statut actuel', bold: true }, { text: ' est le plus avantageux sur ces chiffres.' }];
    }
    const parts: VerdictPart[] = [
      { text: `${intro}le statut le plus avantageux est ` },
      { text: costWinners.map((i) => scenarioName(scenarios[i])).join(' ou '), bold: true },
    ];
    const gap = current >= 0 && scenarios[current].social_available ? cost.value(scenarios[current]) : null;
    if (gap) parts.push({ text: ' : ' }, { text: formatAmount(gap), bold: true }, { text: ' de moins que votre statut (cotisations et impôt réunis)' });
    parts.push({ text: '.' });
    return parts;
  }
  const taxable = rowWinners(comparisonRows[3], scenarios);
  const social = rowWinners(comparisonRows[4], scenarios);
  if (taxable.length === 0 && social.length === 0) return null;
  if (taxable.length === 1 && social.length === 1 && taxable[0] === social[0]) {
    return [
      {
        text: `Sur ces chiffres, ${scenarioName(scenarios[taxable[0]])} est à la fois le moins imposé (bénéfice imposable le plus bas) et celui qui coûte le moins de cotisations.`,
      },
    ];
  }
  const names = (list: number[]) => (list.length === 0 ? 'aucune différence' : list.map((i) => scenarioName(scenarios[i])).join(', '));
  return [
    {
      text: `Bénéfice imposable le plus bas : ${names(taxable)}. Cotisations les plus basses : ${names(social)}. Le meilleur choix dépend de votre impôt, que le logiciel ne calcule pas.`,
    },
  ];
}
