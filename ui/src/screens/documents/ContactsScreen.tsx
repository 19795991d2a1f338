import '../screens.css';
import './documents.css';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { contactCreate, contactDelete, contactList, contactUpdate } from '../../commands/api';
import type { Contact, ContactInput } from '../../commands/types';
import { ErrorLine, TextAreaField, TextField } from '../../components/fields';
import { focusKey } from '../../components/focus';
import { PlusIcon } from '../../components/icons';
import { PageHeader, primaryButton, StatusBadge } from '../../components/structure';
import { useDrawnRows } from '../../lib/drawnRows';
import { contactToForm, emptyContactForm } from '../../lib/labels';
import { FormCard, RowButton, useCommandList } from './book';
import { contactDetailLine, emptyContactsText } from './model';

const noContacts: Contact[] = [];

/** The wait after the last key before the list is searched again. */
export const searchDelayMs = 250;

interface ContactForm {
  id: string | null;
  input: ContactInput;
}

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

/** The address book of health professionals; the native side checks every field and right. */
export function ContactsScreen() {
  const [search, setSearch] = useState('');
  const [form, setForm] = useState<ContactForm | null>(null);
  const [saving, setSaving] = useState(false);
  const book = useCommandList(() => contactList(search));
  // A page at a time; a change keeps what was drawn, a new search starts again.
  const drawn = useDrawnRows(book.list ?? noContacts, search);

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
  // Each key typed in the search or the form draws the screen again: the list's element is kept while its rows are.
  const rowsShown = useMemo(
    () => (
      <ul ref={drawn.list} class="row-list">
        {(book.list ?? noContacts).slice(drawn.from, drawn.to).map((c) => {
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
                  <RowButton text="Modifier" onClick={() => setForm({ id: c.id, input: contactToForm(c) })} />
                  <RowButton text="Supprimer" name={`Supprimer ${c.name}`} danger onClick={() => removing.current(c)} />
                </div>
              )}
            </li>
          );
        })}
      </ul>
    ),
    [book.list, drawn.from, drawn.to],
  );

  const setField = (key: keyof ContactInput, value: string) =>
    form && setForm({ ...form, input: { ...form.input, [key]: value } });

  return (
    <div class="stack">
      <PageHeader title="Carnet d'adresses">
        {!form && (
          <button
            type="button"
            class={primaryButton}
            {...focusKey('new-contact')}
            onClick={() => setForm({ id: null, input: emptyContactForm() })}
          >
            <PlusIcon />
            Nouveau contact
          </button>
        )}
      </PageHeader>
      <ErrorLine message={book.error} />
      {form && (
        <FormCard
          title={form.id ? 'Modifier le contact' : 'Nouveau contact'}
          saving={saving}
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
              />
            ))}
          </div>
          <TextAreaField label="Note" rows={3} value={form.input.note} onChange={(v) => setField('note', v)} />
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
      {book.list !== null &&
        (book.list.length === 0 ? (
          <p class="muted-text">{emptyContactsText(search)}</p>
        ) : (
          rowsShown
        ))}
    </div>
  );
}
