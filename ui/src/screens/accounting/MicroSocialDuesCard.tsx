// The micro-social contributions to set aside: the last finished period and
// the current one, and the "Payé" mark that records the payment as an expense.
import { expenseCreate, expenseList } from '../../commands/api';
import { ErrorLine } from '../../components/fields';
import { HelpPopover } from '../../components/HelpPopover';
import { primaryButton, SectionCard, StatusBadge } from '../../components/structure';
import { formatAmount, formatLongDate, toIsoDate } from '../../lib/format';
import { useAction, useRead } from '../../lib/reads';
import { centsToInput, dueWeekday, microDueLabel, type MicroDue } from './model';

function dueHelp(quarterly: boolean): string {
  return [
    `Au micro-BNC, les cotisations se calculent sur les recettes encaissées et se déclarent chaque ${quarterly ? 'trimestre' : 'mois'}, avant l'échéance réglementaire : le dernier jour du mois qui suit ${quarterly ? 'le trimestre' : 'le mois'}. Le montant est une estimation faite avec vos taux (Réglages, Comptabilité) sur les recettes de la période, à ce jour si elle n'est pas terminée. `,
    quarterly ? 'Le trimestre en cours est montré en entier : recettes, frais et bénéfice réalisés depuis son début. ' : '',
    'Le choix mensuel ou trimestriel se règle dans Réglages, Comptabilité.',
  ].join('');
}

const nonePaid: ReadonlySet<string> = new Set();

export function MicroSocialDuesCard(props: { dues: readonly MicroDue[]; onChanged: () => void }) {
  const read = useRead(async (): Promise<ReadonlySet<string>> => {
    const years = [...new Set(props.dues.map((d) => Number(d.from.slice(0, 4))))];
    try {
      const lists = await Promise.all(years.map((y) => expenseList(y)));
      return new Set(lists.flat().map((x) => x.label));
    } catch {
      // Without the lists no due counts as paid; the buttons still work.
      return new Set();
    }
  }, [props.dues]);
  const paid = read.value ?? nonePaid;
  const ready = !read.pending;
  const marking = useAction();

  if (props.dues.length === 0) return null;
  const quarterly = props.dues[0].period === 'quarterly';

  const markPaid = (due: MicroDue) => {
    const label = microDueLabel(due.label);
    // The frame reads again after the stored payment, even once this card went.
    const write = async () => {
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
      props.onChanged();
    };
    return marking.run(write, () => read.set((s) => new Set([...(s ?? []), label])));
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
                    <button type="button" class={primaryButton} disabled={marking.busy || !ready} onClick={() => void markPaid(d)}>
                      Payé
                    </button>
                  </div>
                ))}
            </div>
          );
        })}
      </div>
      <ErrorLine message={marking.error} />
    </SectionCard>
  );
}
