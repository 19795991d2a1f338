import '../screens.css';
import './documents.css';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { contactCreate, contactDelete, contactList, contactUpdate } from '../../commands/api';
import type { Contact, ContactInput } from '../../commands/types';
import { ErrorLine, TextAreaField, TextField } from '../../components/fields';
import { focusKey } from '../../components/focus';
import { PlusIcon } from '../../components/icons';
import { PageHeader, primaryButton, StatusBadge } from '../../components/structure';
import { drawnOf, RowList, useDrawnRows } from '../../lib/drawnRows';
import { useFormInView } from '../../lib/formInView';
import { contactToForm, emptyContactForm } from '../../lib/labels';
import { FormCard, RowButton, useCommandList } from './book';
import { contactDetailLine, emptyContactsText } from './model';
import { refusedField } from '../../lib/refusal';

const noContacts: Contact[] = [];
const contactKey = (c: Contact) => c.id;
/** A contact's row as a first picture reckons it (its name and one line of details). */
const contactRowSize = 76;

/** The wait after the last key before the list is searched again. */
export const searchDelayMs = 250;

interface ContactForm {
  id: string | null;
  input: ContactInput;
  /** As the form opened: anything else is not saved yet. */
  start: ContactInput;
}

const opened = (id: string | null, input: ContactInput): ContactForm => ({ id, input, start: input });

const textFields: ReadonlyArray<{ key: keyof ContactInput; label: string; type?: string; required?: boolean }> = [
  { key: 'name', label: 'Nom', required: true },
  { key: 'specialty', label: 'Spécialité' },
  { key: 'phone', label: 'Téléphone', type: 'tel' },
  { key: 'email', label: 'E-mail', type: 'email' },
  { key: 'address_line', label: 'Adresse' },
  { key: 'postal_code', label: 'Code postal' },
  { key: 'city', label: 'Ville' },
  { key: 'rpps', label: 'RPPS' },
];

/** The fields by the names the native checks give them, which are their labels. */
const contactRefusalLabels: Readonly<Record<string, keyof ContactInput>> = {
  ...Object.fromEntries(textFields.map((f) => [f.label, f.key])),
  Note: 'note',
};

/** The address book of health professionals; the native side checks every field and right. */
export function ContactsScreen() {
  const [search, setSearch] = useState('');
  const [form, setForm] = useState<ContactForm | null>(null);
  const [saving, setSaving] = useState(false);
  const book = useCommandList(() => contactList(search));
  const drawn = useDrawnRows(book.list ?? noContacts, contactKey, contactRowSize);

  // At once on opening and when the text is emptied; otherwise after a pause,
  // which a newer key cancels.
  useEffect(() => {
    if (search.trim() === '') {
      void book.load();
      return;
    }
    const timer = setTimeout(() => void book.load(), searchDelayMs);
    return () => clearTimeout(timer);
  }, [search]);

  const save = async () => {
    if (!form) return;
    setSaving(true);
    const done = await book.change(() => (form.id ? contactUpdate(form.id, form.input) : contactCreate(form.input)));
    setSaving(false);
    if (done) setForm(null);
  };

  const remove = (c: Contact) => {
    if (window.confirm(`Supprimer « ${c.name} » du carnet ?`)) void book.change(() => contactDelete(c.id));
  };

  const removing = useRef(remove);
  removing.current = remove;
  const formView = useFormInView();
  const editing = useRef((c: Contact) => {
    formView.show();
    setForm(opened(c.id, contactToForm(c)));
  });
  // Each key typed in the search or the form draws the screen again: the rows' elements are kept while the rows are.
  const rowsShown = useMemo(
    () =>
      drawnOf(book.list ?? noContacts, drawn).map((c) => {
        const details = contactDetailLine(c);
        return (
          <li key={c.id} class="list-row book-row">
            <div class="stack-tight">
              <p class="list-row-title">
                {c.name} {c.editable === false && <StatusBadge tone="neutral">Autre praticien</StatusBadge>}
              </p>
              {details && <p class="muted-text">{details}</p>}
              {c.note && <p class="book-note">{c.note}</p>}
            </div>
            {c.editable !== false && (
              <div class="row">
                <RowButton text="Modifier" onClick={() => editing.current(c)} />
                <RowButton text="Supprimer" name={`Supprimer ${c.name}`} danger onClick={() => removing.current(c)} />
              </div>
            )}
          </li>
        );
      }),
    [book.list, drawn.indexes],
  );

  const refused = form ? refusedField(book.error, contactRefusalLabels) : null;
  const setField = (key: keyof ContactInput, value: string) =>
    form && setForm({ ...form, input: { ...form.input, [key]: value } });

  return (
    <div class="stack" ref={formView.root}>
      <PageHeader title="Carnet d'adresses">
        {!form && (
          <button
            type="button"
            class={primaryButton}
            {...focusKey('new-contact')}
            onClick={() => setForm(opened(null, emptyContactForm()))}
          >
            <PlusIcon />
            Nouveau contact
          </button>
        )}
      </PageHeader>
      {/* A refusal of the form is shown in it, where the user is. */}
      <ErrorLine message={form ? null : book.error} />
      {form && (
        <FormCard
          title={form.id ? 'Modifier le contact' : 'Nouveau contact'}
          saving={saving}
          refusal={book.error}
          refusalBeside={refused !== null}
          values={form.input}
          opened={form.start}
          onSave={() => void save()}
          onCancel={() => {
            // The refusal was about the form that is gone.
            book.setError(null);
            setForm(null);
          }}
        >
          <div class="form-grid">
            {textFields.map((f) => (
              <TextField
                key={f.key}
                label={f.label}
                type={f.type}
                required={f.required}
                value={form.input[f.key]}
                onChange={(v) => setField(f.key, v)}
                error={refused === f.key ? book.error : null}
              />
            ))}
          </div>
          <TextAreaField
            label="Note"
            rows={3}
            value={form.input.note}
            onChange={(v) => setField('note', v)}
            error={refused === 'note' ? book.error : null}
          />
        </FormCard>
      )}
      <input
        type="search"
        class="field-input"
        aria-label="Rechercher un contact"
        placeholder="Nom, spécialité ou ville"
        autoComplete="off"
        value={search}
        onInput={(e) => setSearch(e.currentTarget.value)}
      />
      {book.list !== null && (
        <RowList drawn={drawn} class="row-list" label="Contacts" empty={<p class="muted-text">{emptyContactsText(search)}</p>}>
          {rowsShown}
        </RowList>
      )}
    </div>
  );
}
