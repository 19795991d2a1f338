// The "Comparaison" tab: the year's receipts and expenses under each possible
// status, to date or on the user's what-if, with the cost at the marginal rate.
import { useEffect, useState } from 'preact/hooks';
import { accountingComparison, accountingHypothesisSet, accountingTmiSet } from '../../commands/api';
import { ErrorLine, SelectField, TextField } from '../../components/fields';
import { HelpPopover } from '../../components/HelpPopover';
import { linkButton, primaryButton, SectionCard, StatusBadge } from '../../components/structure';
import { formatAmount } from '../../lib/format';
import { useAction, useRead } from '../../lib/reads';
import {
  comparisonRows,
  costRow,
  fiscalRegimeLabels,
  gapText,
  rowWinners,
  socialRegimeLabels,
  taxBrackets,
  verdict,
  type RegimeComparison,
} from './comparison';
import { centsToInput } from './model';
import { SegmentedChoice } from '../../components/SegmentedChoice';
import { Form } from '../../components/Form';

const tabHelp = [
  "Les mêmes recettes et les mêmes frais, lus sous chacun des trois statuts possibles. Rien n'est modifié : votre statut reste celui de vos réglages.",
  "Ce n'est pas votre impôt : le logiciel ne le calcule pas. Il compare la base de l'impôt (le bénéfice imposable), les cotisations sociales estimées et ce qu'il reste avant impôt. Le vrai gain dépend de votre tranche et de votre foyer fiscal.",
  "Au micro-BNC, un abattement forfaitaire remplace vos frais pour l'impôt (vos frais réels restent comptés dans « Reste avant impôt »). Au réel, les frais et les cotisations déductibles se déduisent du bénéfice. Les cotisations du régime classique sont des estimations (barème de l'année, certaines formules à confirmer). Début d'activité, ACRE et versement libératoire ne sont pas pris en compte.",
].join('\n\n');

const modes = [
  { value: 'to_date', label: 'À ce jour' },
  { value: 'hypothesis', label: 'Mon hypothèse' },
] as const;

export function RegimeComparisonTab(props: { year: number }) {
  const comparison = useRead(() => accountingComparison(props.year).then((c) => c as unknown as RegimeComparison), [props.year]);
  // Nothing of another year is shown while this one is read.
  const data = comparison.pending ? null : comparison.value;
  const loadError = comparison.pending ? null : comparison.error;
  const [mode, setMode] = useState<'to_date' | 'hypothesis'>('to_date');
  const [receipts, setReceipts] = useState('');
  const [expenses, setExpenses] = useState('');
  const whatIf = useAction();
  const tmiChoice = useAction();

  const stored = data?.hypothesis_input ?? null;
  const base = stored ?? (data ? { receipts_cents: data.to_date.receipts_cents, expenses_cents: data.to_date.expenses_cents } : null);
  useEffect(() => {
    if (!base) return;
    setReceipts(centsToInput(base.receipts_cents));
    setExpenses(centsToInput(base.expenses_cents));
  }, [props.year, base?.receipts_cents, base?.expenses_cents]);

  if (loadError) return <ErrorLine message={loadError} />;
  if (!data) return <p class="muted-text">Calcul de la comparaison…</p>;

  const setWhatIf = (r: string | null, e: string | null) =>
    whatIf.run(
      () => accountingHypothesisSet(props.year, r, e).then((next) => next as unknown as RegimeComparison),
      comparison.set,
    );

  const chooseTmi = (value: string) =>
    tmiChoice.run(
      () => accountingTmiSet(value === '' ? null : Number(value)),
      (stored) => comparison.set((d) => (d ? { ...d, tmi_percent: stored } : d)),
    );

  const set = mode === 'hypothesis' ? data.hypothesis : data.to_date;
  const tmi = data.tmi_percent;

  return (
    <SectionCard title={`Comparaison des statuts ${props.year}`} help={tabHelp}>
      <SegmentedChoice label="Période comparée" value={mode} options={modes} onChange={setMode} />
      {mode === 'to_date' ? (
        <p class="muted-text">
          Vos recettes et vos frais réels enregistrés à ce jour. Pour comparer sur l'année complète, essayez « Mon hypothèse ».
        </p>
      ) : (
        <Form
          draft={{
            title: `Comparaison des statuts ${props.year}`,
            values: { receipts, expenses },
            opened: base && { receipts: centsToInput(base.receipts_cents), expenses: centsToInput(base.expenses_cents) },
          }}
          class="muted-box stack"
          noValidate
          onSubmit={(e) => {
            e.preventDefault();
            void setWhatIf(receipts, expenses);
          }}
        >
          <p>
            Ce que vous pensez encaisser et dépenser sur l'année complète. Les champs partent de vos chiffres actuels : modifiez-les pour
            tester un scénario.
          </p>
          <div class="form-grid">
            <TextField label="Recettes de l'année (€)" value={receipts} onChange={setReceipts} />
            <TextField label="Frais professionnels de l'année (€)" value={expenses} onChange={setExpenses} />
          </div>
          <div class="row">
            <button type="submit" class={primaryButton} disabled={whatIf.busy || receipts.trim() === '' || expenses.trim() === ''}>
              Comparer
            </button>
            {stored && (
              <button type="button" class={linkButton} disabled={whatIf.busy} onClick={() => void setWhatIf(null, null)}>
                Effacer mon hypothèse
              </button>
            )}
          </div>
          <ErrorLine message={whatIf.error} />
          {!data.hypothesis && <p>Renseignez vos recettes et vos frais, puis cliquez sur « Comparer ».</p>}
        </Form>
      )}
      <SelectField
        label="Votre tranche d'imposition (TMI)"
        value={tmi === null ? '' : String(tmi)}
        options={[{ value: '', label: 'Non renseignée' }, ...taxBrackets.map((t) => ({ value: String(t), label: `${t} %` }))]}
        onChange={(v) => void chooseTmi(v)}
        help="La tranche marginale d'imposition figure sur votre avis d'imposition : 0, 11, 30, 41 ou 45 %. Elle sert à chiffrer l'impôt sur l'écart de bénéfice imposable entre les statuts, pour désigner le plus avantageux. Elle n'est utilisée que dans cet onglet."
      />
      <ErrorLine message={tmiChoice.error} />
      {set && <ComparisonTable scenarios={set.scenarios} tmi={tmi} year={props.year} />}
    </SectionCard>
  );
}

function ComparisonTable(props: { scenarios: RegimeComparison['to_date']['scenarios']; tmi: number | null; year: number }) {
  const { scenarios, tmi } = props;
  const cost = costRow(scenarios, tmi);
  const rows = cost ? [...comparisonRows, cost] : [...comparisonRows];
  const sentence = verdict(scenarios, tmi);
  const impossible = scenarios.find((s) => !s.applicable && s.note);
  const unpriced = scenarios.some((s) => s.applicable && !s.social_available);
  return (
    <div class="stack">
      {tmi === null && (
        <p>Renseignez votre tranche d'imposition pour que le logiciel désigne le statut le plus avantageux (cotisations et impôt réunis).</p>
      )}
      {sentence && (
        <p class="comparison-verdict">{sentence.map((p, i) => (p.bold ? <strong key={i}>{p.text}</strong> : <span key={i}>{p.text}</span>))}</p>
      )}
      <div class="table-scroll">
        <table class="figure-table comparison-table">
          <thead>
            <tr>
              <td />
              {scenarios.map((s, i) => (
                <th key={i} scope="col" class={s.applicable ? undefined : 'is-faded'}>
                  {s.current && <StatusBadge tone="good">Votre statut</StatusBadge>}
                  {!s.applicable && <StatusBadge tone="warn">Impossible</StatusBadge>}
                  <span class="scenario-fiscal">{fiscalRegimeLabels[s.fiscal_regime] ?? s.fiscal_regime}</span>
                  <span class="muted-text">{socialRegimeLabels[s.social_regime] ?? s.social_regime}</span>
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.map((row) => {
              const winners = rowWinners(row, scenarios);
              const write = row.format ?? formatAmount;
              return (
                <tr key={row.key}>
                  <th scope="row">
                    {row.label}
                    {row.help && <HelpPopover text={row.help} label={`Que veut dire « ${row.label} » ?`} />}
                  </th>
                  {scenarios.map((s, i) => {
                    const v = row.value(s);
                    const gap = gapText(row, scenarios, winners, i);
                    const win = winners.includes(i);
                    const cls = [win ? 'is-winner' : '', s.applicable ? '' : 'is-faded'].join(' ').trim() || undefined;
                    return (
                      <td key={i} class={cls}>
                        <span class="tabular">{v === null ? (row.key === 'abattement' ? 'aucun' : 'indisponible') : write(v)}</span>
                        {gap && <span class="comparison-gap tabular">{gap}</span>}
                        {win && <span class="comparison-win">✓ Le plus avantageux</span>}
                      </td>
                    );
                  })}
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
      {impossible && <p class="muted-text">{impossible.note}</p>}
      {unpriced && (
        <p class="muted-text">
          Le barème des cotisations du régime classique n'existe pas pour {props.year} : le logiciel ne chiffre pas ces cotisations plutôt
          que d'utiliser des taux périmés.
        </p>
      )}
    </div>
  );
}
