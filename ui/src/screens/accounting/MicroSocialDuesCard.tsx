// The micro-social contributions to set aside: the last finished period and
// the current one, and the "Payé" mark that records the payment as an expense.
import { useEffect, useState } from 'preact/hooks';
import { expenseCreate, expenseList } from '../../commands/api';
import { toCommandError } from '../../commands/client';
import { ErrorLine } from '../../components/fields';
import { HelpPopover } from '../../components/HelpPopover';
import { primaryButton, SectionCard, StatusBadge } from '../../components/structure';
import { formatAmount, formatLongDate, toIsoDate } from '../../lib/format';
import { useAlive } from './EntryTabs';
import { centsToInput, dueWeekday, microDueLabel, type MicroDue } from './model';

function dueHelp(quarterly: boolean): string {
  return [
    `Au micro-BNC, les cotisations se calculent sur les recettes encaissées et se déclarent chaque ${quarterly ? 'trimestre' : 'mois'}, avant l'échéance réglementaire : le dernier jour du mois qui suit ${quarterly ? 'le trimestre' : 'le mois'}. Le montant est une estimation faite avec vos taux (Réglages, Comptabilité) sur les recettes de la période, à ce jour si elle n'est pas terminée. `,
    quarterly ? 'Le trimestre en cours est montré en entier : recettes, frais et bénéfice réalisés depuis son début. ' : '',
    'Le choix mensuel ou trimestriel se règle dans Réglages, Comptabilité.',
  ].join('');
}

export function MicroSocialDuesCard(props: { dues: readonly MicroDue[]; onChanged: () => void }) {
  const alive = useAlive();
  const [paid, setPaid] = useState<ReadonlySet<string>>(new Set());
  const [ready, setReady] = useState(false);
  const [marking, setMarking] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    setReady(false);
    const years = [...new Set(props.dues.map((d) => Number(d.from.slice(0, 4))))];
    Promise.all(years.map((y) => expenseList(y)))
      .then((lists) => alive.current && setPaid(new Set(lists.flat().map((x) => x.label))))
      // Without the lists no due counts as paid; the buttons still work.
      .catch(() => alive.current && setPaid(new Set()))
      .finally(() => alive.current && setReady(true));
  }, [props.dues]);

  if (props.dues.length === 0) return null;
  const quarterly = props.dues[0].period === 'quarterly';

  const markPaid = async (due: MicroDue) => {
    setError(null);
    setMarking(true);
    const label = microDueLabel(due.label);
    try {
      await expenseCreate({
        expense_date: toIsoDate(),
        label,
        category: 'cotisations_sociales',
        amount: centsToInput(due.contributions_cents),
        payment_method: 'virement',
        kind: 'charge',
        amort_years: null,
        note: null,
      });
      if (!alive.current) return;
      setPaid((s) => new Set([...s, label]));
      props.onChanged();
    } catch (failure) {
      if (alive.current) setError(toCommandError(failure).message);
    } finally {
      if (alive.current) setMarking(false);
    }
  };

  return (
    <SectionCard title="Cotisations sociales à prévoir">
      <p class="row">
        Micro-BNC, paiement {quarterly ? 'trimestriel' : 'mensuel'}.
        <HelpPopover text={dueHelp(quarterly)} label="Comment sont calculées les cotisations à prévoir ?" />
      </p>
      <div class="card-pair">
        {props.dues.map((d) => {
          const caption = d.in_progress ? (quarterly ? `${d.label} en cours` : `${d.label}, en cours`) : `${d.label}, terminé`;
          const isPaid = paid.has(microDueLabel(d.label));
          return (
            <div key={d.from} class="due-box">
              <p class="due-caption">{caption}</p>
              <p>
                Avant le <strong>{formatLongDate(d.due_date)}</strong> ({dueWeekday(d.due_date)}), prévoir
              </p>
              <p class="figure-card-value tabular">{formatAmount(d.contributions_cents)}</p>
              <p class="muted-text">
                de cotisations sociales{d.in_progress ? ', estimation à ce jour' : ''}
                {d.acre_reduction_cents > 0 ? ` (dont ${formatAmount(d.acre_reduction_cents)} épargnés par l'ACRE)` : ''}
              </p>
              <p class="muted-text">
                {quarterly ? 'Sur le trimestre' : 'Sur le mois'} : {formatAmount(d.receipts_cents)} de recettes, {formatAmount(d.expenses_cents)} de
                frais, soit un bénéfice de {formatAmount(d.profit_cents)}
                {d.in_progress ? ' à ce jour' : ''}.
              </p>
              {!d.in_progress &&
                d.contributions_cents > 0 &&
                (isPaid ? (
                  <StatusBadge tone="good">Payé</StatusBadge>
                ) : (
                  <div>
                    <button type="button" class={primaryButton} disabled={marking || !ready} onClick={() => void markPaid(d)}>
                      Payé
                    </button>
                  </div>
                ))}
            </div>
          );
        })}
      </div>
      <ErrorLine message={error} />
    </SectionCard>
  );
}
