import '../screens.css';
import './documents.css';
import { useEffect, useState } from 'preact/hooks';
import { templateCreate, templateDelete, templateList, templateUpdate } from '../../commands/api';
import type { Template, TemplateInput } from '../../commands/types';
import { ModalCard } from '../../components/dialog';
import { ErrorLine, SelectField, TextAreaField, TextField } from '../../components/fields';
import { focusKey } from '../../components/focus';
import { HelpPopover } from '../../components/HelpPopover';
import { PlusIcon } from '../../components/icons';
import { primaryButton, secondaryButton, StatusBadge } from '../../components/structure';
import { templateCategories } from '../../lib/labels';
import { useActivePractitioner } from '../../lib/useActivePractitioner';
import { FormCard, RowButton, useCommandList } from './book';
import { sharedShortcuts, templateSections } from './model';
import { refusedField } from '../../lib/refusal';

interface TemplateForm extends TemplateInput {
  id: string | null;
}

/** The fields by the names the native checks give them, which are their labels. */
const templateRefusalLabels: Readonly<Record<string, keyof TemplateInput>> = {
  Catégorie: 'category',
  Raccourci: 'shortcut',
  'Texte du modèle': 'content',
};

const newForm: TemplateForm = { id: null, category: 'advice', shortcut: '', content: '' };
const categoryOptions = Object.entries(templateCategories).map(([value, label]) => ({ value, label }));

const screenHelp =
  "Dans une consultation, tapez le raccourci d'un modèle puis appuyez sur Tab : son texte s'écrit automatiquement.";
const shortcutHelp =
  "C'est le mot qui servira à activer le modèle : dans une zone de texte de la consultation, tapez-le puis Tab, et " +
  'le texte du modèle prend sa place. En minuscules, sans espace.';

/** The text templates; the native side cleans and checks the shortcut. */
export function TemplatesScreen() {
  const [form, setForm] = useState<TemplateForm | null>(null);
  const [viewed, setViewed] = useState<Template | null>(null);
  const [saving, setSaving] = useState(false);
  const book = useCommandList(() => templateList(null));
  const active = useActivePractitioner();

  useEffect(() => {
    void book.load();
  }, []);

  // As the form opened: anything else is not saved yet.
  const [start, setStart] = useState<TemplateForm | null>(null);
  const open = (f: TemplateForm) => {
    setForm(f);
    setStart(f);
  };
  const edit = (t: Template) => open({ id: t.id, category: t.category, shortcut: t.shortcut, content: t.content });
  const refused = form ? refusedField(book.error, templateRefusalLabels) : null;
  const errorOf = (key: keyof TemplateInput) => (refused === key ? book.error : null);

  const save = async () => {
    if (!form) return;
    setSaving(true);
    // Sent as typed: the native side trims and lower-cases the shortcut.
    const input = { category: form.category, shortcut: form.shortcut, content: form.content };
    const done = await book.change(() => (form.id ? templateUpdate(form.id, input) : templateCreate(input)));
    setSaving(false);
    if (done) setForm(null);
  };

  // At once, without a confirmation; a form open on it goes with it.
  const remove = async (t: Template) => {
    if (await book.change(() => templateDelete(t.id))) setForm((f) => (f?.id === t.id ? null : f));
  };

  const templates = book.list;
  const sections = templateSections(templates ?? []);

  return (
    <div class="stack">
      <header class="page-header">
        <div class="row">
          <h1>Modèles de texte</h1>
          <HelpPopover text={screenHelp} label="Aide : Modèles de texte" />
        </div>
        {!form && (
          <div class="page-header-actions">
            <button type="button" class={primaryButton} {...focusKey('new-template')} onClick={() => open(newForm)}>
              <PlusIcon />
              Nouveau modèle
            </button>
          </div>
        )}
      </header>
      {/* A refusal of the form is shown in it, where the user is. */}
      <ErrorLine message={form ? null : book.error} />
      {form && (
        <FormCard
          title={form.id ? 'Modifier le modèle' : 'Nouveau modèle'}
          saving={saving}
          refusal={book.error}
          refusalBeside={refused !== null}
          values={form}
          opened={start}
          onSave={() => void save()}
          onCancel={() => {
            // The refusal was about the form that is gone.
            book.setError(null);
            setForm(null);
          }}
        >
          <SelectField
            label="Catégorie"
            value={form.category}
            options={categoryOptions}
            onChange={(v) => setForm({ ...form, category: v })}
            error={errorOf('category')}
          />
          <TextField
            label="Raccourci"
            required
            help={shortcutHelp}
            value={form.shortcut}
            onChange={(v) => setForm({ ...form, shortcut: v })}
            error={errorOf('shortcut')}
          />
          <TextAreaField
            label="Texte du modèle"
            rows={6}
            value={form.content}
            onChange={(v) => setForm({ ...form, content: v })}
            error={errorOf('content')}
          />
        </FormCard>
      )}
      {templates !== null && templates.length === 0 && !form && <p class="muted-text">Aucun modèle pour l'instant.</p>}
      {sections.map((s) => {
        const shared = sharedShortcuts(s.templates, active?.id ?? null);
        const repeated = new Set(shared.flatMap((x) => x.ids));
        return (
          <section key={s.category} class="stack-tight">
            <h2>{s.label}</h2>
            {shared.map((x) => (
              <p key={x.shortcut} class="notice-warning">
                {x.text}
              </p>
            ))}
            <ul class="row-list">
              {s.templates.map((t) => (
                <li key={t.id} class="list-row book-row">
                  <p class="list-row-title">
                    {t.shortcut} {t.editable === false && <StatusBadge tone="neutral">Autre praticien</StatusBadge>}{' '}
                    {repeated.has(t.id) && <StatusBadge tone="warn">Raccourci en double</StatusBadge>}
                  </p>
                  <div class="row">
                    <RowButton text="Consulter" name={`Consulter ${t.shortcut}`} onClick={() => setViewed(t)} />
                    {t.editable !== false && (
                      <>
                        <RowButton text="Modifier" onClick={() => edit(t)} />
                        <RowButton text="Supprimer" name={`Supprimer ${t.shortcut}`} danger onClick={() => void remove(t)} />
                      </>
                    )}
                  </div>
                </li>
              ))}
            </ul>
          </section>
        );
      })}
      {viewed && (
        <TemplateCard
          template={viewed}
          onClose={() => setViewed(null)}
          onEdit={() => {
            edit(viewed);
            setViewed(null);
          }}
        />
      )}
    </div>
  );
}

/** One template's text, read in a modal card. */
function TemplateCard(props: { template: Template; onClose: () => void; onEdit: () => void }) {
  const { template, onClose, onEdit } = props;
  const actions = (
    <div class="row">
      <button type="button" class={secondaryButton} onClick={onClose}>
        Fermer
      </button>
      {template.editable !== false && (
        <button type="button" class={primaryButton} onClick={onEdit}>
          Modifier
        </button>
      )}
    </div>
  );
  return (
    <ModalCard label={`Modèle : ${template.shortcut}`} onClose={onClose} actions={actions} draft={null}>
      <h2>{template.shortcut}</h2>
      <p class="book-note">{template.content}</p>
    </ModalCard>
  );
}
