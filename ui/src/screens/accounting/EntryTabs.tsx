// The entry tabs: one-off expenses, fixed charges, durable equipment and the
// kilometre allowance. The native side checks and computes; these collect text.
import type { ComponentChildren } from 'preact';
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import {
  expenseCreate,
  expenseDelete,
  expenseList,
  expenseUpdate,
  recurringCreate,
  recurringDelete,
  recurringList,
  recurringUpdate,
  vehicleClear,
  vehicleGet,
  vehicleSet,
} from '../../commands/api';
import type { Expense, ExpenseInput, Recurring, RecurringInput, VehicleStatus } from '../../commands/types';
import { DateField } from '../../components/DateField';
import { Form } from '../../components/Form';
import { ErrorLine, SelectField, TextField } from '../../components/fields';
import { HelpPopover } from '../../components/HelpPopover';
import { PlusIcon } from '../../components/icons';
import { linkButton, primaryButton, secondaryButton, SectionCard, StatusBadge } from '../../components/structure';
import { drawnOf, RowList, useDrawnRows, useKeptRows } from '../../lib/drawnRows';
import { formatAmount, formatLongDate, toIsoDate } from '../../lib/format';
import { useFormInView } from '../../lib/formInView';
import { useAction, useRead } from '../../lib/reads';
import {
  accountingPaymentMethods,
  type AssetLine,
  categoryOptions,
  centsToInput,
  expenseCategoryLabel,
  mealsOf,
  newEquipmentForm,
  newExpenseForm,
  optionLabel,
  recurringFrequencies,
  splitCsgPart,
  underImmoThreshold,
  wholeNumber,
} from './model';
import { ConfirmDeleteButton, EntryRow } from './pieces';

/** A row of the entry lists as a first picture reckons it (two lines of text in a bordered box). */
export const entryRowSize = 58;
export const idOf = (x: { id: string }) => x.id;
const noRecurring: Recurring[] = [];

const categoryNotes: Record<string, string> = {
  cotisations_provision:
    "Appels provisionnels de l'année en cours : comptés dans le disponible avant IR, et déduits de ce qu'il reste à prévoir pour l'année suivante.",
  cotisations_regul:
    "Solde de l'année précédente, calculé sur ses revenus définitifs : compté dans le disponible avant IR, mais pas dans le revenu net économique de cette année.",
  csg_crds_provision:
    "La part CSG-CRDS d'un paiement : le logiciel la ventile (CSG déductible, CSG non déductible, CRDS). Seule la CSG déductible se déduira du bénéfice fiscal au réel.",
  cotisations_sociales:
    "Paiement à l'URSSAF ou à la CIPAV : compté dans le disponible avant IR. Le détail des cotisations (provisions, régularisation, par ligne) se saisit dans l'onglet Cotisations.",
};
categoryNotes.csg_crds_regul = categoryNotes.csg_crds_provision;

function CategoryNote({ category }: { category: string }) {
  const note = categoryNotes[category];
  return note ? <p class="muted-text">{note}</p> : null;
}

const csgHelp =
  'Facultatif. Si le montant comprend la CSG-CRDS, indiquez sa part : le logiciel enregistre deux lignes (cotisations, puis CSG-CRDS), car seule la CSG déductible se déduit du bénéfice.';

const mealsText =
  "Repas pris seul, hors du domicile, du fait de votre activité : seule la part qui dépasse un repas à domicile (5,50 € en 2026) se déduit, dans la limite de 21,40 € par repas, soit 15,90 € déductibles au plus. Saisissez ce que vous avez payé pour un repas et le nombre de repas : le logiciel calcule la part déductible. Valeurs de 2026 à vérifier chaque année, régime réel seulement.";

const businessMealText =
  "Invitation d'un confrère, d'un partenaire ou d'un prescripteur dans l'intérêt de l'activité : déduit en entier. La note est obligatoire (qui, pourquoi) et le justificatif est à conserver. Renseignez le champ Note ci-dessous.";

function FormButtons(props: { editing: boolean; onCancel: () => void }) {
  return (
    <div class="row">
      <button type="submit" class={primaryButton}>
        <PlusIcon size={16} />
        {props.editing ? 'Modifier' : 'Ajouter'}
      </button>
      {props.editing && (
        <button type="button" class={secondaryButton} onClick={props.onCancel}>
          Annuler
        </button>
      )}
    </div>
  );
}

/**
 * Creates the entries of a split one after the other; a failure stops there.
 * When an entry was already stored, `keepUnsaved` receives the form of the
 * entry that failed alone, so that sending it again never stores the first twice.
 */
async function createSplit<F extends { label: string; category: string; amount: string }>(
  form: F,
  csg: string,
  create: (f: F) => Promise<unknown>,
  keepUnsaved: (rest: F) => void,
) {
  const entries = splitCsgPart(form.category, form.amount, csg).map((e) => ({
    ...form,
    category: e.category,
    amount: e.amount,
    label: `${form.label}${e.suffix}`,
  }));
  for (const [i, entry] of entries.entries()) {
    try {
      await create(entry);
    } catch (failure) {
      if (i > 0) keepUnsaved(entry);
      throw failure;
    }
  }
}

/**
 * The year's expenses as the frame holds them for the Frais and the refund
 * tabs: read when a tab showing them opens and finds them out of date, and
 * marked out of date by every change. Going from one tab to the other reads
 * nothing; 2,000 rows read twice cost a practice a quarter of a second.
 */
export interface ExpenseBook {
  /** The rows, or null before the first read of the year. */
  list: Expense[] | null;
  /** Moves at each change; `stale` while the rows are older than it. */
  version: number;
  stale: boolean;
  /** Reads the rows; resolves once answered. A failure is `error`; the rows shown before stay. */
  read: () => Promise<void>;
  /** The last read's failure, null once one succeeds. */
  error: string | null;
  /** After a change: the next tab that shows the rows reads them again. */
  invalidate: () => void;
  /** Shows a write's stored outcome in the rows held until they are read again: `null` for a deleted record. */
  take: (id: string, saved: Expense | null) => void;
}

/**
 * The rows with one record stored, deleted or changed, placed where the native
 * list (newest date first, then newest entry) puts it; null when that place is
 * not known (a date moved among others of the same day) and only a read can tell.
 */
export function withExpense(list: readonly Expense[], id: string, saved: Expense | null): Expense[] | null {
  const at = list.findIndex((x) => x.id === id);
  if (saved === null) return at < 0 ? null : list.filter((x) => x.id !== id);
  if (at >= 0) {
    if (list[at].expense_date !== saved.expense_date) return null;
    return list.map((x, i) => (i === at ? saved : x));
  }
  const before = list.findIndex((x) => x.expense_date <= saved.expense_date);
  return before < 0 ? [...list, saved] : [...list.slice(0, before), saved, ...list.slice(before)];
}

export function useExpenseBook(year: number): ExpenseBook {
  const [version, setVersion] = useState(0);
  // Moved at once by a change, so that a read asked right after it counts as newer.
  const versionNow = useRef(version);
  // Only the newest read counts: an older answer must not replace a newer list.
  const rows = useRead(
    () => {
      const at = versionNow.current;
      return expenseList(year).then((list) => ({ year, list, readAt: at }));
    },
    [year],
    { when: false },
  );
  const reading = useRef<{ year: number; at: number; done: Promise<void> } | null>(null);
  const read = useCallback(() => {
    const at = versionNow.current;
    // The frame and the tab both ask after a change: one read answers both.
    const pending = reading.current;
    if (pending && pending.year === year && pending.at === at) return pending.done;
    const done = rows.reload().then(() => {
      if (reading.current?.done === done) reading.current = null;
    });
    reading.current = { year, at, done };
    return done;
  }, [year]);
  const invalidate = useCallback(() => {
    versionNow.current += 1;
    setVersion(versionNow.current);
  }, []);
  const take = useCallback(
    (id: string, saved: Expense | null) =>
      rows.set((h) => {
        // A record of another year is not in these rows.
        if (h === null || h.year !== year || (saved !== null && !String(saved.expense_date).startsWith(`${year}-`))) return h;
        const list = withExpense(h.list, id, saved);
        return list ? { ...h, list } : h;
      }),
    [year],
  );
  const held = rows.value;
  const mine = held !== null && held.year === year;
  return {
    list: mine ? held.list : null,
    version,
    stale: !mine || held.readAt !== version,
    read,
    error: rows.error,
    invalidate,
    take,
  };
}

/**
 * `after` draws what follows the form (the allowance card), given the change
 * handler that also reloads this list. `book` is the frame's, shared with the
 * refund tab; without it the tab keeps its own.
 */
export function ExpensesTab(props: {
  year: number;
  onChanged: () => void;
  after?: (onChanged: () => void) => ComponentChildren;
  book?: ExpenseBook;
}) {
  const ownBook = useExpenseBook(props.year);
  const book = props.book ?? ownBook;
  const [form, setForm] = useState<ExpenseInput>(() => newExpenseForm(toIsoDate()));
  const [editing, setEditing] = useState<string | null>(null);
  const [csg, setCsg] = useState('');
  const [meals, setMeals] = useState('1');
  const action = useAction();
  const error = action.error ?? book.error;
  // As the form opened, or was last saved: anything else is not saved yet.
  const [opened, setOpened] = useState({ form, csg: '', meals: '1' });
  const open = (next: ExpenseInput, nextMeals = '1') => {
    setForm(next);
    setCsg('');
    setMeals(nextMeals);
    setOpened({ form: next, csg: '', meals: nextMeals });
  };

  useEffect(() => {
    if (book.stale) void book.read();
  }, [book.version, book.read]);
  // The list reads itself again through the book.
  const changed = () => {
    book.invalidate();
    props.onChanged();
  };

  const set = (patch: Partial<ExpenseInput>) => setForm((f) => ({ ...f, ...patch }));
  const leave = () => {
    setEditing(null);
    open(newExpenseForm(toIsoDate()));
  };

  const save = (e: Event) => {
    e.preventDefault();
    const sent: ExpenseInput = form.category === 'repas' ? { ...form, meals: mealsOf(meals) } : { ...form };
    const write = async () => {
      // The stored record is shown at once; the list read after it confirms it.
      if (editing) book.take(editing, await expenseUpdate(editing, sent));
      else {
        const create = async (input: ExpenseInput) => {
          const saved = await expenseCreate(input);
          book.take(saved.id, saved);
          return saved;
        };
        await createSplit(sent, csg, create, (rest) => {
          setForm(rest);
          setCsg('');
          changed();
        });
      }
      changed();
    };
    return action.run(write, () => {
      open(newExpenseForm(form.expense_date));
      setEditing(null);
    });
  };

  const formView = useFormInView();
  const edit = (x: Expense) => {
    formView.show();
    setEditing(x.id);
    open(
      {
        expense_date: x.expense_date,
        label: x.label,
        category: x.category,
        amount: centsToInput(x.paid_cents ?? x.amount_cents),
        payment_method: x.payment_method,
        kind: 'charge',
        amort_years: null,
        note: x.note,
      },
      x.meals ? String(x.meals) : '1',
    );
  };

  const remove = (x: Expense) => {
    const write = async () => {
      await expenseDelete(x.id);
      book.take(x.id, null);
      changed();
    };
    return action.run(write, () => editing === x.id && leave());
  };

  const isMeal = form.category === 'repas';
  const charges = useMemo(() => (book.list ?? []).filter((x) => x.kind === 'charge'), [book.list]);
  const drawn = useDrawnRows(charges, idOf, entryRowSize);
  const keep = useKeptRows<Expense>();
  // Kept rows call the latest handlers.
  const actions = useRef({ edit, remove });
  actions.current = { edit, remove };
  // The list's element is kept while its rows are: a key typed in the form
  // draws the form again, not a thousand rows.
  const rowsShown = useMemo(
    () =>
      // Nothing is said of the year's expenses before they are read.
      book.list === null ? null : (
        <RowList drawn={drawn} class="entry-list" label={`Frais de ${props.year}`} empty={<p class="muted-text">Aucun frais en {props.year}.</p>}>
          {drawnOf(charges, drawn).map((x) =>
            keep(x.id, x, () => {
              const meal = x.paid_cents !== null && x.meals !== null ? ` · payé ${formatAmount(x.paid_cents)} × ${x.meals}, part déductible` : '';
              return (
                <EntryRow
                  key={x.id}
                  title={x.label}
                  meta={`${formatLongDate(x.expense_date)} · ${expenseCategoryLabel(x.category)}${meal}`}
                  amount={formatAmount(x.amount_cents)}
                >
                  {x.vehicle_year === null && (
                    <>
                      <button type="button" class={linkButton} onClick={() => actions.current.edit(x)}>
                        Modifier
                      </button>
                      <ConfirmDeleteButton label={x.label} onConfirm={() => void actions.current.remove(x)} />
                    </>
                  )}
                </EntryRow>
              );
            }),
          )}
        </RowList>
      ),
    [charges, drawn.indexes, props.year],
  );
  const title = editing ? 'Modifier le frais' : 'Ajouter un frais';
  return (
    <div class="stack" ref={formView.root}>
      <SectionCard title={title}>
        <Form draft={{ title, values: { form, csg, meals }, opened }} class="stack" noValidate onSubmit={(e) => void save(e)}>
          <div class="entry-grid">
            <DateField label="Date" required value={form.expense_date} onChange={(v) => set({ expense_date: v })} />
            <TextField label="Libellé" required value={form.label} onChange={(v) => set({ label: v })} />
            <TextField
              label={isMeal ? 'Montant payé par repas (€)' : 'Montant (€)'}
              required
              value={form.amount}
              onChange={(v) => set({ amount: v })}
            />
            <SelectField label="Catégorie" value={form.category} options={categoryOptions(form.category)} onChange={(v) => set({ category: v })} />
            {isMeal && <TextField label="Nombre de repas" value={meals} onChange={setMeals} />}
            <SelectField
              label="Règlement"
              value={form.payment_method}
              options={accountingPaymentMethods}
              onChange={(v) => set({ payment_method: v })}
            />
            {!editing && form.category === 'cotisations_sociales' && (
              <TextField label="Dont CSG-CRDS (€)" value={csg} onChange={setCsg} help={csgHelp} />
            )}
          </div>
          <CategoryNote category={form.category} />
          {isMeal && <p class="muted-text">{mealsText}</p>}
          {form.category === 'repas_affaires' && (
            <>
              <p class="muted-text">{businessMealText}</p>
              <TextField
                label="Note (qui, pourquoi)"
                required
                value={form.note ?? ''}
                onChange={(v) => set({ note: v.trim() === '' ? null : v })}
              />
            </>
          )}
          <ErrorLine message={error} />
          <FormButtons editing={editing !== null} onCancel={leave} />
        </Form>
      </SectionCard>
      {props.after?.(changed)}
      {rowsShown}
    </div>
  );
}

function newRecurringForm(): RecurringInput {
  return { label: '', category: 'loyer', amount: '', frequency: 'monthly', start_date: toIsoDate(), end_date: null };
}

const recurringHelp =
  'Les charges fixes sont vos charges récurrentes dont le montant ne varie pas, en principe (loyer, assurance, abonnement, cotisation…). Saisissez-les une fois : elles sont comptées automatiquement à chaque échéance, sans les ressaisir.';

const startHelp =
  "Date du premier paiement : c'est aussi la date d'échéance. Les suivants tombent le même jour (chaque mois, trimestre ou année selon la fréquence), et chaque paiement compte dans le mois où il tombe.";

export function FixedChargesTab(props: { onChanged: () => void }) {
  const read = useRead(recurringList, []);
  const list = read.value ?? noRecurring;
  const [form, setForm] = useState<RecurringInput>(newRecurringForm);
  // As the form opened: anything else is not saved yet.
  const [start, setStart] = useState<RecurringInput>(form);
  const [editing, setEditing] = useState<string | null>(null);
  const [csg, setCsg] = useState('');
  const action = useAction();
  const error = action.error ?? read.error;
  const today = toIsoDate();

  const set = (patch: Partial<RecurringInput>) => setForm((f) => ({ ...f, ...patch }));
  const begin = (values: RecurringInput) => {
    setForm(values);
    setStart(values);
  };
  const leave = () => {
    setEditing(null);
    begin(newRecurringForm());
  };
  const title = editing ? 'Modifier la charge fixe' : 'Ajouter une charge fixe';
  const drawn = useDrawnRows(list, idOf, entryRowSize);
  // After every stored change, even once the tab went: the list and the frame read again.
  const changed = () => {
    void read.reload();
    props.onChanged();
  };

  const save = (e: Event) => {
    e.preventDefault();
    const sent: RecurringInput = { ...form, end_date: form.end_date ? form.end_date : null };
    const write = async () => {
      if (editing) await recurringUpdate(editing, sent);
      else {
        await createSplit(sent, csg, recurringCreate, (rest) => {
          setForm(rest);
          setCsg('');
          changed();
        });
      }
      changed();
    };
    return action.run(write, () => {
      setCsg('');
      leave();
    });
  };

  const act = (run: () => Promise<unknown>, after?: () => void) =>
    action.run(async () => {
      await run();
      changed();
    }, after);

  const valuesOf = (r: Recurring): RecurringInput => ({
    label: r.label,
    category: r.category,
    amount: centsToInput(r.amount_cents),
    frequency: r.frequency as RecurringInput['frequency'],
    start_date: r.start_date,
    end_date: r.end_date,
  });

  return (
    <div class="stack">
      <SectionCard title={title} help={recurringHelp}>
        <Form draft={{ title, values: { form, csg }, opened: { form: start, csg: '' } }} class="stack" noValidate onSubmit={(e) => void save(e)}>
          <div class="entry-grid">
            <TextField label="Libellé" required value={form.label} onChange={(v) => set({ label: v })} />
            <TextField label="Montant (€)" required value={form.amount} onChange={(v) => set({ amount: v })} />
            <SelectField
              label="Fréquence"
              value={form.frequency}
              options={recurringFrequencies}
              onChange={(v) => set({ frequency: v as RecurringInput['frequency'] })}
            />
            <SelectField label="Catégorie" value={form.category} options={categoryOptions(form.category)} onChange={(v) => set({ category: v })} />
            {!editing && form.category === 'cotisations_sociales' && (
              <TextField label="Dont CSG-CRDS (€)" value={csg} onChange={setCsg} help={csgHelp} />
            )}
            <DateField label="Début" required value={form.start_date} onChange={(v) => set({ start_date: v })} help={startHelp} />
            <DateField label="Fin (facultatif)" value={form.end_date ?? ''} onChange={(v) => set({ end_date: v || null })} />
          </div>
          <CategoryNote category={form.category} />
          <ErrorLine message={error} />
          <FormButtons editing={editing !== null} onCancel={leave} />
        </Form>
      </SectionCard>
      <RowList drawn={drawn} class="entry-list" label="Charges fixes" empty={<p class="muted-text">Aucune charge fixe.</p>}>
        {drawnOf(list, drawn).map((r) => {
          const ended = r.end_date !== null && r.end_date < today;
          const meta = [
            optionLabel(recurringFrequencies, r.frequency),
            ` · depuis le ${formatLongDate(r.start_date)}`,
            r.end_date ? ` · jusqu'au ${formatLongDate(r.end_date)}` : '',
            ` · ${expenseCategoryLabel(r.category)}`,
          ].join('');
          return (
            <EntryRow key={r.id} title={r.label} meta={meta} amount={formatAmount(r.amount_cents)}>
              {ended ? <StatusBadge>Terminée</StatusBadge> : <StatusBadge tone="good">En cours</StatusBadge>}
              {!ended && (
                <button type="button" class={linkButton} onClick={() => void act(() => recurringUpdate(r.id, { ...valuesOf(r), end_date: today }))}>
                  Arrêter
                </button>
              )}
              <button
                type="button"
                class={linkButton}
                onClick={() => {
                  setEditing(r.id);
                  setCsg('');
                  begin(valuesOf(r));
                }}
              >
                Modifier
              </button>
              <ConfirmDeleteButton
                label={r.label}
                onConfirm={() => void act(() => recurringDelete(r.id), () => editing === r.id && leave())}
              />
            </EntryRow>
          );
        })}
      </RowList>
    </div>
  );
}

const amortChoices = [1, 2, 3, 4, 5, 7, 10].map((n) => ({ value: String(n), label: n === 1 ? '1 an' : `${n} ans` }));

export function EquipmentTab(props: { year: number; assets: readonly AssetLine[]; threshold: number; onChanged: () => void }) {
  const [form, setForm] = useState<ExpenseInput>(() => newEquipmentForm(toIsoDate()));
  // As the form opened, or was last saved.
  const [opened, setOpened] = useState(form);
  const { error, run: act } = useAction();
  const set = (patch: Partial<ExpenseInput>) => setForm((f) => ({ ...f, ...patch }));
  const title = 'Ajouter du matériel';
  const drawn = useDrawnRows(props.assets, idOf, entryRowSize);

  // The frame reads again after every stored change, even once the tab went.
  const run = (action: () => Promise<unknown>, after?: () => void) =>
    act(async () => {
      await action();
      props.onChanged();
    }, after);

  return (
    <div class="stack">
      <SectionCard title={title}>
        <Form
          draft={{ title, values: form, opened }}
          class="stack"
          noValidate
          onSubmit={(e) => {
            e.preventDefault();
            void run(
              () => expenseCreate(form),
              () => {
                const next = newEquipmentForm(toIsoDate());
                setForm(next);
                setOpened(next);
              },
            );
          }}
        >
          <div class="entry-grid">
            <DateField label="Date d'achat" required value={form.expense_date} onChange={(v) => set({ expense_date: v })} />
            <TextField label="Désignation" required value={form.label} onChange={(v) => set({ label: v })} />
            <TextField label="Prix d'achat HT (€)" required value={form.amount} onChange={(v) => set({ amount: v })} />
            <SelectField
              label="Durée d'amortissement"
              value={String(form.amort_years ?? 5)}
              options={amortChoices}
              onChange={(v) => set({ amort_years: Number(v) })}
            />
            <SelectField
              label="Règlement"
              value={form.payment_method}
              options={accountingPaymentMethods}
              onChange={(v) => set({ payment_method: v })}
            />
          </div>
          {underImmoThreshold(form.amount, props.threshold) && (
            <p class="notice-warning" role="note">
              Jusqu'à {formatAmount(props.threshold)} HT, un matériel peut être passé directement en frais : saisissez-le plutôt dans « Frais ».
            </p>
          )}
          <ErrorLine message={error} />
          <FormButtons editing={false} onCancel={() => undefined} />
        </Form>
      </SectionCard>
      <RowList drawn={drawn} class="entry-list" label="Matériel amorti" empty={<p class="muted-text">Aucun matériel amorti.</p>}>
        {drawnOf(props.assets, drawn).map((a) => (
          <EntryRow
            key={a.id}
            title={a.label}
            meta={`Acheté le ${formatLongDate(a.date)} · ${formatAmount(a.cost_cents)} sur ${a.years} ${a.years > 1 ? 'ans' : 'an'} · valeur restante ${formatAmount(a.net_cents)}`}
            amount={`${formatAmount(a.depreciation_cents)} en ${props.year}`}
          >
            <ConfirmDeleteButton label={a.label} onConfirm={() => void run(() => expenseDelete(a.id))} />
          </EntryRow>
        ))}
      </RowList>
    </div>
  );
}

const vehicleHelp = [
  'Choisissez une seule méthode par année.',
  "BARÈME KILOMÉTRIQUE (case cochée) : la puissance fiscale et les kilomètres professionnels donnent une indemnité forfaitaire par kilomètre, qui remplace tous les frais de fonctionnement du véhicule (carburant ou recharge, entretien et réparations, pneus, assurance, usure). Ne les saisissez donc pas en frais : seuls les péages et le stationnement vont dans « Déplacements et véhicule ». Par exemple, 10 000 km avec un 5 CV donnent environ 4 965 €, auxquels s'ajoutent 120 € de péages, mais pas 1 800 € de carburant ni 600 € d'entretien.",
  "FRAIS RÉELS (case décochée) : chaque frais du véhicule se saisit dans « Déplacements et véhicule » pour sa part professionnelle, factures conservées. Le barème dispense de justifier chaque dépense (un registre des trajets suffit) ; les frais réels ne sont intéressants que s'ils dépassent l'indemnité.",
  "Régime réel seulement. Barème 2023 à 2026 d'après des sources secondaires, à vérifier chaque année : le barème utilisé est celui de l'imposition des revenus 2025 (publié en 2026), retenu provisoirement pour 2026 jusqu'à la publication du barème 2026.",
].join('\n\n');

export function VehicleAllowanceCard(props: { year: number; onChanged: () => void }) {
  const [on, setOn] = useState(false);
  const [cv, setCv] = useState('');
  const [km, setKm] = useState('');
  const [electric, setElectric] = useState(false);
  const action = useAction();

  const textsOf = (s: VehicleStatus) => ({ cv: s.cv === null ? '' : String(s.cv), km: s.km === null ? '' : String(s.km), electric: s.electric });
  const take = (s: VehicleStatus) => {
    setOn(s.allowance_cents !== null);
    const texts = textsOf(s);
    setCv(texts.cv);
    setKm(texts.km);
    setElectric(texts.electric);
  };

  // Asked as the tab is drawn rather than after its first picture: the card is then in place
  // before the expense list below it comes, instead of pushing it down.
  const read = useRead(() => vehicleGet(props.year), [props.year], { beforePaint: true, then: take });
  const status = read.value;
  const error = action.error ?? read.error;

  const compute = () => {
    const power = wholeNumber(cv);
    const distance = wholeNumber(km);
    if (power === null || distance === null) {
      action.setError('Indiquez la puissance fiscale et les kilomètres professionnels (nombres entiers).');
      return;
    }
    const write = async () => {
      const s = await vehicleSet(props.year, power, electric, distance);
      props.onChanged();
      return s;
    };
    return action.run(write, (s) => {
      read.set(s);
      take(s);
    });
  };

  const toggle = (checked: boolean) => {
    setOn(checked);
    if (checked) return;
    action.setError(null);
    if (status?.allowance_cents === null) return;
    const write = async () => {
      const s = await vehicleClear(props.year);
      props.onChanged();
      return s;
    };
    return action.run(write, (s) => {
      read.set(s);
      setCv('');
      setKm('');
      setElectric(false);
    });
  };

  if (!status) return <ErrorLine message={error} />;
  return (
    <SectionCard title={`Frais de véhicule ${props.year}`}>
      {!status.scale_known ? (
        <p class="muted-text">
          Le barème kilométrique n'est connu que de 2023 à 2026. Pour cette année, saisissez vos frais de véhicule dans « Déplacements et
          véhicule ».
        </p>
      ) : (
        <div class="stack">
          <div class="row">
            <label class="check">
              <input type="checkbox" checked={on} onChange={(e) => void toggle(e.currentTarget.checked)} />
              Utiliser le barème kilométrique (sinon : frais réels du véhicule)
            </label>
            <HelpPopover text={vehicleHelp} label="Barème kilométrique ou frais réels ?" />
          </div>
          {on && (
            <Form
              draft={{ title: `Frais de véhicule ${props.year}`, values: { cv, km, electric }, opened: textsOf(status) }}
              class="stack"
              noValidate
              onSubmit={(e) => {
                e.preventDefault();
                void compute();
              }}
            >
              <div class="entry-grid">
                <TextField
                  label="Puissance fiscale (CV)"
                  value={cv}
                  onChange={setCv}
                  help="Case P.6 de la carte grise. Le barème s'arrête à 7 CV : au-delà, c'est la dernière colonne."
                />
                <TextField
                  label="Kilomètres professionnels de l'année"
                  value={km}
                  onChange={setKm}
                  help="Tous les kilomètres faits pour l'activité, domicile-cabinet compris s'il est admis dans votre cas. Conservez un registre de vos trajets."
                />
                <SelectField
                  label="Type de motorisation"
                  value={electric ? 'electrique' : 'thermique'}
                  options={[
                    { value: 'thermique', label: 'Essence, diesel ou hybride' },
                    { value: 'electrique', label: 'Électrique (+20 %)' },
                  ]}
                  onChange={(v) => setElectric(v === 'electrique')}
                  help="Essence, diesel et hybride suivent le même barème. Seul le véhicule 100 % électrique est majoré de 20 %."
                />
              </div>
              {status.allowance_cents !== null && (
                <p>
                  Indemnité {props.year} comptée dans vos frais : <strong class="tabular">{formatAmount(status.allowance_cents)}</strong>
                </p>
              )}
              {status.allowance_cents !== null && status.other_vehicle_cents > 0 && (
                <p class="notice-warning" role="note">
                  Vous avez aussi {formatAmount(status.other_vehicle_cents)} de frais en « Déplacements et véhicule » cette année. Le barème
                  couvre déjà carburant, entretien et assurance : ne gardez dans cette catégorie que les péages et le stationnement, sinon
                  vous déduisez deux fois.
                </p>
              )}
              <ErrorLine message={error} />
              <div>
                <button type="submit" class={primaryButton}>
                  Calculer et enregistrer
                </button>
              </div>
            </Form>
          )}
          {!on && <ErrorLine message={error} />}
        </div>
      )}
    </SectionCard>
  );
}
