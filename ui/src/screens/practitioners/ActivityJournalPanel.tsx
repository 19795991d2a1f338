import { useState } from 'preact/hooks';
import { practitionerJournal } from '../../commands/api';
import type { Practitioner } from '../../commands/types';
import { ErrorLine, SelectField } from '../../components/fields';
import { linkButton } from '../../components/structure';
import { useRead } from '../../lib/reads';
import { journalStamp, journalWhat } from './model';

/** The activity journal, closed at first, with a filter on one practitioner. */
export function ActivityJournalPanel(props: { practitioners: readonly Practitioner[] }) {
  const [open, setOpen] = useState(false);
  const [filter, setFilter] = useState('');
  // An answer that comes after the panel closed or the filter changed is dropped.
  const journal = useRead(() => practitionerJournal(filter === '' ? null : filter, 200), [filter], { when: open });
  const entries = journal.value;
  const error = journal.pending ? null : journal.error;

  return (
    <div class="stack journal">
      <div>
        <button type="button" class={linkButton} aria-expanded={open} onClick={() => setOpen(!open)}>
          {open ? "Masquer le journal d'activité" : "Voir le journal d'activité"}
        </button>
      </div>
      {open && (
        <>
          <div class="journal-filter">
            <SelectField
              label="Praticien"
              value={filter}
              onChange={setFilter}
              options={[
                { value: '', label: 'Tous les praticiens' },
                ...props.practitioners.map((p) => ({ value: p.id, label: p.display_name })),
              ]}
            />
          </div>
          <ErrorLine message={error} />
          {entries !== null && entries.length === 0 && <p class="muted-text">Rien à afficher pour l'instant.</p>}
          {entries !== null && entries.length > 0 && (
            // A scrolling list: in the Tab order so that the keys can scroll it.
            <ul class="journal-list" aria-label="Journal d'activité" tabIndex={0}>
              {entries.map((e) => (
                <li key={e.id}>
                  <span class="journal-at tabular">{journalStamp(e.at)}</span>{' '}
                  <span class="journal-who">{e.practitioner_name}</span>{' '}
                  <span class="journal-what">{journalWhat(e)}</span>
                </li>
              ))}
            </ul>
          )}
          <p class="muted-text">
            Les 5 000 dernières actions sont gardées. Le journal ne contient ni le texte des consultations ni leurs
            détails.
          </p>
        </>
      )}
    </div>
  );
}
