import '../screens.css';
import { useMemo, useRef, useState } from 'preact/hooks';
import { patientList } from '../../commands/api';
import type { PatientSummary } from '../../commands/types';
import { ErrorLine } from '../../components/fields';
import { PlusIcon, SearchIcon } from '../../components/icons';
import { linkButton, PageHeader, primaryButton, secondaryButton } from '../../components/structure';
import { toIsoDate } from '../../lib/format';
import { drawnOf, RowList, useDrawnRows, useKeptRows } from '../../lib/drawnRows';
import { savesSettled } from '../../lib/pendingSaves';
import { useRead } from '../../lib/reads';
import { type Active } from '../../lib/rights';
import { emptyListText, moreRowsLabel, patientInitials, patientSortName, summaryDetail } from './model';

export const pageStep = 20;

const noPatients: PatientSummary[] = [];
const patientKey = (p: PatientSummary) => p.id;
/** A patient's row as a first picture reckons it (a name and a detail line beside the initials). */
export const patientRowSize = 64;

/** The home screen: the patients seen most recently, or those a search finds. */
export function PatientsScreen(props: { active?: Active | null; onOpen: (id: string) => void; onNew: () => void }) {
  const [text, setText] = useState('');
  // The rows with the mode they were asked in: until a new answer comes, the
  // rows shown stay as they were (a typed letter does not draw the 500
  // latest patients in place of their first 20).
  const [showAll, setShowAll] = useState(false);
  const [pageSize, setPageSize] = useState(pageStep);
  const today = toIsoDate();

  const trimmed = text.trim();
  const recent = trimmed === '' && !showAll;

  // A search is asked 250 ms after the last key; the empty field at once.
  const read = useRead(
    async () => {
      await savesSettled();
      return { rows: await patientList(text, recent), recent };
    },
    [text, recent],
    { delay: text === '' ? undefined : 250, then: () => setPageSize(pageStep) },
  );
  const answer = read.value;
  const error = read.error;

  const list = answer?.rows ?? null;
  const paged = answer?.recent ?? false;
  // A search or the whole list is drawn a window at a time as it scrolls into view; the recent list pages by 20.
  const drawn = useDrawnRows(paged || list === null ? noPatients : list, patientKey, patientRowSize);
  const shownRows = list === null ? noPatients : paged ? list.slice(0, pageSize) : drawnOf(list, drawn);
  const shown = list === null ? 0 : paged ? Math.min(list.length, pageSize) : list.length;
  const keep = useKeptRows<PatientSummary>();
  const open = useRef(props.onOpen);
  open.current = props.onOpen;
  // Each key draws the screen again: the rows' elements are kept while the rows are.
  const rowsShown = useMemo(
    () =>
      shownRows.map((p) =>
        // Ages count from today: a new day draws the rows again.
        keep(`${p.id} ${today}`, p, () => (
          <li key={p.id}>
            <button type="button" class="patient-row" onClick={() => open.current(p.id)}>
              <span class="initials-badge" aria-hidden="true">
                {patientInitials(p.first_name, p.last_name)}
              </span>
              <span class="patient-row-text">
                <span class="patient-row-name">{patientSortName(p)}</span>
                <span class="patient-row-detail">{summaryDetail(p, today)}</span>
              </span>
            </button>
          </li>
        )),
      ),
    [list, paged, pageSize, drawn.indexes, today],
  );
  const more = list !== null && paged ? moreRowsLabel(list.length, shown) : null;

  return (
    <div class="stack">
      <PageHeader title="Patients">
        <button type="button" class={primaryButton} onClick={props.onNew}>
          <PlusIcon />
          Nouveau patient
        </button>
      </PageHeader>
      <div class="search-box">
        <SearchIcon />
        <input
          type="search"
          class="field-input"
          aria-label="Rechercher un patient"
          placeholder="Nom, prénom, ville ou téléphone"
          autoComplete="off"
          value={text}
          onInput={(e) => setText(e.currentTarget.value)}
        />
      </div>
      <ErrorLine message={error} />
      {paged && shown > 0 && <h2 class="list-caption">Derniers patients vus</h2>}
      {list !== null && (
        <RowList drawn={drawn} class="patient-rows" count={shown} empty={<p class="muted-text">{emptyListText(trimmed, props.active ?? null)}</p>}>
          {rowsShown}
        </RowList>
      )}
      {more && (
        <div>
          <button type="button" class={secondaryButton} onClick={() => setPageSize(pageSize + pageStep)}>
            {more}
          </button>
        </div>
      )}
      <div class="row">
        {recent && shown > 0 && (
          <button type="button" class={linkButton} onClick={() => setShowAll(true)}>
            Voir tous les patients (ordre alphabétique)
          </button>
        )}
        {trimmed === '' && showAll && (
          <button type="button" class={linkButton} onClick={() => setShowAll(false)}>
            Revenir aux derniers patients vus
          </button>
        )}
      </div>
    </div>
  );
}
