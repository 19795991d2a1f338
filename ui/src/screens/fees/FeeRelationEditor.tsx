import './fees.css';
import { useState } from 'preact/hooks';
import { toCommandError } from '../../commands/client';
import { ofName } from '../../lib/format';
import type { FeeRelation, Id, Practitioner, RelationInput } from '../../commands/types';
import { ErrorLine, SelectField, TextField } from '../../components/fields';
import { focusKey } from '../../components/focus';
import { OpenedForm } from '../../components/OpenedForm';
import { linkButton, primaryButton, secondaryButton, StatusBadge } from '../../components/structure';
import {
  amountModeOptions,
  collectsOptions,
  defaultFeeRelation,
  relationInput,
  relationSummary,
  relationTexts,
  vatQualificationLabels,
  type RelationDraft,
  type RelationTexts,
} from './model';

const messageOf = (failure: unknown, fallback: string) => toCommandError(failure).message || fallback;

/** One practitioner's fee relation under its row of the practitioners screen: its summary and its form. */
export function FeeRelationEditor(props: {
  practitioner: Pick<Practitioner, 'id' | 'role' | 'start_date' | 'display_name'>;
  relation: FeeRelation | null;
  busy: boolean;
  onSave: (input: RelationInput, relationId: Id | null) => Promise<unknown>;
  onDelete: (relationId: Id) => Promise<unknown>;
}) {
  const { practitioner, relation, busy } = props;
  const [open, setOpen] = useState(false);
  const [draft, setDraft] = useState<RelationDraft>(() => defaultFeeRelation(practitioner.id));
  const [texts, setTexts] = useState<RelationTexts>({ percent: '', fixed: '', perConsult: '' });
  const [error, setError] = useState<string | null>(null);
  // As the form opened: anything else is not saved yet.
  const [opened, setOpened] = useState<{ draft: RelationDraft; texts: RelationTexts } | null>(null);
  const replacing = practitioner.role === 'remplacant';
  const blocked = relation === null && !practitioner.start_date;

  const openForm = () => {
    const working = relation ?? defaultFeeRelation(practitioner.id);
    setDraft(working);
    setTexts(relationTexts(working));
    setOpened({ draft: working, texts: relationTexts(working) });
    setError(null);
    setOpen(true);
  };

  const save = async (e: Event) => {
    e.preventDefault();
    const built = relationInput(draft, texts, replacing, relation);
    if ('error' in built) {
      setError(built.error);
      return;
    }
    setError(null);
    try {
      await props.onSave(built.input, relation?.id ?? null);
      setOpen(false);
    } catch (failure) {
      setError(messageOf(failure, 'Enregistrement impossible.'));
    }
  };

  const remove = async (id: Id) => {
    setError(null);
    try {
      await props.onDelete(id);
    } catch (failure) {
      setError(messageOf(failure, 'Suppression impossible.'));
    }
  };

  const retro = replacing && draft.collects === 'titulaire';
  const title = relation ? `Redevance ${ofName(practitioner.display_name)}` : `Nouvelle redevance ${ofName(practitioner.display_name)}`;
  return (
    <div class="fee-relation" aria-label={`Redevance ${ofName(practitioner.display_name)}`} role="group">
      <p class="fee-relation-summary">
        <span class="fee-strong">Redevance</span>{' '}
        {relation === null ? (
          <span class="muted-text">Aucune redevance</span>
        ) : (
          <>
            {relation.collects === 'titulaire' && <StatusBadge tone="warn">Le titulaire encaisse</StatusBadge>}{' '}
            <span class="muted-text">{relationSummary(relation)}</span>
          </>
        )}
      </p>
      {blocked && (
        <p class="muted-text">
          Renseignez d'abord la date de début dans le profil (« Modifier ») : la redevance court depuis cette date.
        </p>
      )}
      {!open && (
        <>
          <div class="row">
            <button
              type="button"
              class={linkButton}
              disabled={busy || blocked}
              {...focusKey(`fee-relation-${practitioner.id}`)}
              onClick={openForm}
            >
              {relation ? 'Modifier la redevance' : 'Définir la redevance'}
            </button>
            {relation && (
              <button type="button" class={linkButton} disabled={busy} onClick={() => void remove(relation.id)}>
                Supprimer la redevance
              </button>
            )}
          </div>
          <ErrorLine message={error} />
        </>
      )}
      {open && (
        <OpenedForm
          draft={{ title, values: { draft, texts }, opened }}
          class="fee-relation-form stack-tight"
          onSubmit={(e) => void save(e)}
        >
          <h3>{title}</h3>
          <div class="form-grid">
            {replacing && (
              <SelectField
                label="Qui encaisse les honoraires ?"
                value={draft.collects}
                options={collectsOptions}
                onChange={(v) => setDraft({ ...draft, collects: v })}
              />
            )}
            <TextField
              label={retro ? 'Pourcentage reversé au praticien (%)' : 'Pourcentage de redevance (%)'}
              value={texts.percent}
              onChange={(v) => setTexts({ ...texts, percent: v })}
            />
            <TextField label="Somme fixe par période (€)" value={texts.fixed} onChange={(v) => setTexts({ ...texts, fixed: v })} />
            <TextField
              label="Somme fixe par consultation (€)"
              help="Ajoutée pour chaque facture de soins de la période, en plus du pourcentage et de la somme fixe par période."
              value={texts.perConsult}
              onChange={(v) => setTexts({ ...texts, perConsult: v })}
            />
            <SelectField
              label="Montants exprimés"
              value={draft.amount_mode}
              options={amountModeOptions}
              onChange={(v) => setDraft({ ...draft, amount_mode: v })}
            />
            {replacing && (
              <SelectField
                label="Qualification de TVA"
                value={draft.vat_qualification}
                options={vatQualificationLabels}
                onChange={(v) => setDraft({ ...draft, vat_qualification: v })}
              />
            )}
          </div>
          {replacing && draft.vat_qualification === 'occasionnel' && (
            <p class="notice-warning">
              Un remplacement régulier ou une simple mise à disposition du cabinet ne bénéficie pas nécessairement de la
              tolérance : choisissez « à vérifier » dans le doute.
            </p>
          )}
          <ErrorLine message={error} />
          <div class="row">
            <button type="submit" class={primaryButton} disabled={busy}>
              Enregistrer
            </button>
            <button type="button" class={secondaryButton} onClick={() => setOpen(false)}>
              Annuler
            </button>
          </div>
        </OpenedForm>
      )}
    </div>
  );
}
