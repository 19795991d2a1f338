// Money that comes in outside the practitioner's invoices: outside receipts,
// and refunds or credit notes deducted from an expense category.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import {
  expenseCreate,
  expenseDelete,
  expenseUpdate,
  externalReceiptCreate,
  externalReceiptDelete,
  externalReceiptList,
} from '../../commands/api';
import type { ExpenseInput, ExternalReceipt } from '../../commands/types';
import { DateField } from '../../components/DateField';
import { Form } from '../../components/Form';
import { ErrorLine, SelectField, TextField } from '../../components/fields';
import { HelpPopover } from '../../components/HelpPopover';
import { PlusIcon } from '../../components/icons';
import { linkButton, primaryButton, secondaryButton, SectionCard } from '../../components/structure';
import { drawnOf, RowList, useDrawnRows } from '../../lib/drawnRows';
import { formatAmount, formatLongDate, toIsoDate } from '../../lib/format';
import { useFormInView } from '../../lib/formInView';
import { useAction, useRead } from '../../lib/reads';
import { entryRowSize, type ExpenseBook, idOf, useExpenseBook } from './EntryTabs';
import { accountingPaymentMethods, centsToInput, expenseCategoryLabel, refundCategories, refundEffects } from './model';
import { ConfirmDeleteButton, EntryRow } from './pieces';

function newRefundForm(date: string): ExpenseInput {
  return {
    expense_date: date,
    label: '',
    category: 'formation',
    amount: '',
    payment_method: 'virement',
    kind: 'credit',
    amort_years: null,
    note: null,
  };
}

const receiptsHelp =
  "Pour une collaboration ou un remplacement fait dans un autre cabinet : notez ce que le titulaire vous reverse, ou ce que vous avez perçu. Ces sommes entrent dans vos recettes de l'année, à leur date. Ce que vous reversez vous-même à ce titulaire se note dans Frais, catégorie « Rétrocession reversée ».";

const refundHelp =
  "Quand on vous rend de l'argent sur un frais, par exemple un organisme qui prend en charge une formation, ou un fournisseur qui vous accorde un avoir. Saisissez le montant reçu, dans la catégorie du frais remboursé : il vient en déduction des frais de cette catégorie, à la date où vous le recevez. Sans cela, le frais compterait en entier alors que vous en avez récupéré une partie. Une aide ou une subvention qui ne rembourse pas un frais précis n'est pas un remboursement : parlez-en à votre comptable.";

const noReceipts: ExternalReceipt[] = [];

/** `book` is the frame's year of expenses, shared with the Frais tab; without it the tab keeps its own. */
export function ReceiptsAndRefundsTab(props: { year: number; onChanged: () => void; book?: ExpenseBook }) {
  const ownBook = useExpenseBook(props.year);
  const book = props.book ?? ownBook;
  const receiptsRead = useRead(() => externalReceiptList(props.year).catch(() => [] as ExternalReceipt[]), [props.year]);
  const receipts = receiptsRead.value ?? noReceipts;
  const [nature, setNature] = useState<'recette' | 'remboursement'>('recette');
  const [source, setSource] = useState('');
  const [form, setForm] = useState<ExpenseInput>(() => newRefundForm(toIsoDate()));
  const [editing, setEditing] = useState<string | null>(null);
  const action = useAction();
  const error = action.error ?? book.error;
  // As the form opened, or was last saved; the nature only chooses which form it is.
  const [opened, setOpened] = useState({ source, form });
  const open = (next: ExpenseInput) => {
    setForm(next);
    setSource('');
    setOpened({ source: '', form: next });
  };

  // The expenses come from the book: read only when older than the last change.
  useEffect(() => {
    if (book.stale) void book.read();
  }, [book.version, book.read]);

  const set = (patch: Partial<ExpenseInput>) => setForm((f) => ({ ...f, ...patch }));
  const isReceipt = nature === 'recette' && editing === null;
  const leave = () => {
    setEditing(null);
    open(newRefundForm(toIsoDate()));
  };

  // The frame reads again after every stored change, even once the tab went.
  const run = (write: () => Promise<unknown>, after: () => void) =>
    action.run(
      async () => {
        await write();
        book.invalidate();
        props.onChanged();
      },
      () => {
        after();
        void receiptsRead.reload();
      },
    );

  const save = (e: Event) => {
    e.preventDefault();
    const keepDate = () => open(newRefundForm(form.expense_date));
    if (isReceipt) {
      const input = {
        receipt_date: form.expense_date,
        source,
        label: form.label,
        amount: form.amount,
        payment_method: form.payment_method,
      };
      void run(() => externalReceiptCreate(input), keepDate);
      return;
    }
    const input: ExpenseInput = { ...form, kind: 'credit' };
    void run(() => (editing ? expenseUpdate(editing, input) : expenseCreate(input)), () => {
      keepDate();
      setEditing(null);
    });
  };

  const expenses = book.list ?? [];
  const refunds = useMemo(() => expenses.filter((x) => x.kind === 'credit'), [book.list]);
  const effects = useMemo(() => refundEffects(expenses), [book.list]);
  // Each list's card goes with its last row: the form that adds to them then takes the focus.
  const formBox = useRef<HTMLFormElement>(null);
  const drawn = useDrawnRows(refunds, idOf, entryRowSize, formBox);
  const drawnReceipts = useDrawnRows(receipts, idOf, entryRowSize, formBox);
  const formView = useFormInView();
  const receiptsTotal = receipts.reduce((s, r) => s + r.amount_cents, 0);
  const refundsTotal = refunds.reduce((s, r) => s + r.amount_cents, 0);
  const title = editing ? 'Modifier le remboursement' : isReceipt ? 'Ajouter une recette' : 'Ajouter un remboursement ou un avoir';

  return (
    <div class="stack" ref={formView.root}>
      <div class="card-pair">
        <div class="figure-card tone-good">
          <div class="figure-card-label">
            <span>Recettes extérieures en {props.year}</span>
            <HelpPopover text={receiptsHelp} label="Que sont les recettes extérieures ?" />
          </div>
          <p class="figure-card-value tabular">{formatAmount(receiptsTotal)}</p>
          <p class="muted-text">
            {receipts.length === 0
              ? 'Aucune recette extérieure enregistrée.'
              : `${receipts.length} ${receipts.length > 1 ? 'recettes' : 'recette'}.`}
          </p>
        </div>
        <div class="figure-card">
          <div class="figure-card-label">
            <span>Remboursé en {props.year}</span>
            <HelpPopover text={refundHelp} label="Qu'est-ce qu'un remboursement ?" />
          </div>
          <p class="figure-card-value tabular">{formatAmount(refundsTotal)}</p>
          <p class="muted-text">
            {refunds.length === 0
              ? 'Aucun remboursement ni avoir enregistré.'
              : `${refunds.length} ${refunds.length > 1 ? 'remboursements ou avoirs' : 'remboursement ou avoir'}, déduits de vos frais.`}
          </p>
        </div>
      </div>
      <SectionCard title={title}>
        <Form box={formBox} draft={{ title, values: { source, form }, opened }} class="stack" noValidate onSubmit={save}>
          <div class="entry-grid">
            {editing === null && (
              <SelectField
                label="Nature"
                value={nature}
                options={[
                  { value: 'recette', label: 'Recette extérieure (collaboration hors cabinet)' },
                  { value: 'remboursement', label: 'Remboursement ou avoir (sur un frais)' },
                ]}
                onChange={(v) => setNature(v === 'remboursement' ? 'remboursement' : 'recette')}
              />
            )}
            <DateField label="Date de réception" required value={form.expense_date} onChange={(v) => set({ expense_date: v })} />
            {isReceipt && <TextField label="Cabinet ou titulaire" required value={source} onChange={setSource} />}
            <TextField
              label="Libellé"
              required
              value={form.label}
              onChange={(v) => set({ label: v })}
              help={
                isReceipt
                  ? 'Par exemple « Collaboration d\'octobre » ou « Rétrocession de septembre ».'
                  : 'Par exemple « Prise en charge formation FIF-PL » ou « Avoir fournisseur ».'
              }
            />
            <TextField label="Montant reçu (€)" required value={form.amount} onChange={(v) => set({ amount: v })} />
            {!isReceipt && (
              <SelectField label="Frais remboursé" value={form.category} options={refundCategories} onChange={(v) => set({ category: v })} />
            )}
            <SelectField
              label="Règlement"
              value={form.payment_method}
              options={accountingPaymentMethods}
              onChange={(v) => set({ payment_method: v })}
            />
          </div>
          <ErrorLine message={error} />
          <div class="row">
            <button type="submit" class={primaryButton}>
              <PlusIcon size={16} />
              {editing ? 'Modifier' : 'Ajouter'}
            </button>
            {editing && (
              <button type="button" class={secondaryButton} onClick={leave}>
                Annuler
              </button>
            )}
          </div>
        </Form>
      </SectionCard>
      {receipts.length > 0 && (
        <SectionCard title={`Recettes extérieures de ${props.year}`}>
          <RowList drawn={drawnReceipts} class="entry-list" label={`Recettes extérieures de ${props.year}`} empty={null}>
            {drawnOf(receipts, drawnReceipts).map((r) => (
              <EntryRow key={r.id} title={r.label} meta={`${formatLongDate(r.receipt_date)} · ${r.source}`} amount={`+${formatAmount(r.amount_cents)}`}>
                <ConfirmDeleteButton label={r.label} onConfirm={() => void run(() => externalReceiptDelete(r.id), () => undefined)} />
              </EntryRow>
            ))}
          </RowList>
        </SectionCard>
      )}
      {effects.length > 0 && (
        <SectionCard title="Effet sur vos frais">
          <table class="figure-table">
            <thead>
              <tr>
                <th scope="col">Catégorie</th>
                <th scope="col">Frais</th>
                <th scope="col">Remboursé</th>
                <th scope="col">Reste à charge</th>
              </tr>
            </thead>
            <tbody>
              {effects.map((r) => (
                <tr key={r.code}>
                  <th scope="row">{r.label}</th>
                  <td class="tabular">{formatAmount(r.spent)}</td>
                  <td class="tabular is-primary">{formatAmount(r.refunded)}</td>
                  <td class={r.net < 0 ? 'tabular is-strong is-bad' : 'tabular is-strong'}>{formatAmount(r.net)}</td>
                </tr>
              ))}
            </tbody>
          </table>
          {effects.some((r) => r.net < 0) && (
            <p class="muted-text">
              Un reste à charge négatif signifie que vous avez reçu plus que ce que vous avez dépensé cette année dans la catégorie (par exemple
              un frais de l'année précédente).
            </p>
          )}
        </SectionCard>
      )}
      {refunds.length > 0 && (
        <SectionCard title={`Remboursements de ${props.year}`}>
          <RowList drawn={drawn} class="entry-list" label={`Remboursements de ${props.year}`} empty={null}>
            {drawnOf(refunds, drawn).map((x) => (
              <EntryRow
                key={x.id}
                title={x.label}
                meta={`${formatLongDate(x.expense_date)} · ${expenseCategoryLabel(x.category)}`}
                amount={`+${formatAmount(x.amount_cents)}`}
              >
                <button
                  type="button"
                  class={linkButton}
                  onClick={() => {
                    formView.show();
                    setEditing(x.id);
                    open({
                      expense_date: x.expense_date,
                      label: x.label,
                      category: x.category,
                      amount: centsToInput(x.amount_cents),
                      payment_method: x.payment_method,
                      kind: 'credit',
                      amort_years: null,
                      note: x.note,
                    });
                  }}
                >
                  Modifier
                </button>
                <ConfirmDeleteButton
                  label={x.label}
                  onConfirm={() => void run(() => expenseDelete(x.id), () => editing === x.id && leave())}
                />
              </EntryRow>
            ))}
          </RowList>
        </SectionCard>
      )}
    </div>
  );
}
