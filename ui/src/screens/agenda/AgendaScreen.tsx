import '../screens.css';
import './agenda.css';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { appointmentList, appointmentTypeList } from '../../commands/api';
import type { Appointment, AppointmentType } from '../../commands/types';
import { ErrorLine } from '../../components/fields';
import { focusKey } from '../../components/focus';
import { PlusIcon } from '../../components/icons';
import { PageHeader, primaryButton, secondaryButton } from '../../components/structure';
import { sameValues } from '../../lib/drawnRows';
import { addDays, toIsoDate, toTime, weekStart } from '../../lib/format';
import { useRead } from '../../lib/reads';
import { useDirectSending } from '../mail/directSending';
import { AppointmentDialog } from './AppointmentDialog';
import {
  blockBox,
  blockForm,
  blockLines,
  blockTexts,
  colourOf,
  dayAbbreviations,
  dayNumber,
  defaultDuration,
  hourMarks,
  layoutLanes,
  markerBox,
  meetsSpan,
  minuteOfDay,
  nowLineTop,
  proposedDate,
  proposedStart,
  snapMinute,
  spanInView,
  stepMinute,
  targetKey,
  typeOf,
  typeToPlace,
  visibleHours,
  weekDates,
  weekLabel,
  type DialogTarget,
  type HourRange,
  type Span,
} from './model';

/** The colour of a block or marker, as the custom property its styles read. */
const paint = (colour: string) => ({ '--ev': `var(--ev-${colour})` }) as Record<string, string>;

interface Marker {
  date: string;
  minute: number;
}

// Keys that move the keyboard marker of a day column, in minutes.
const markerKeys: Record<string, number> = { ArrowUp: -15, ArrowDown: 15, PageUp: -60, PageDown: 60 };

const noAppointments: Appointment[] = [];
const noTypes: AppointmentType[] = [];

/** A day column's width and the page's rem, in pixels, once measured. */
interface Column {
  width: number;
  rem: number;
}

/**
 * A day's appointment blocks. A block's lines are the text of one inner box: a
 * busy week draws two hundred blocks, and every box more in each multiplied
 * the style and layout time. The column's measured width picks each first
 * line's form. Drawn in a box of their own per week (keyed by its Monday), so
 * that another week takes the last one's out in one step.
 */
function DayBlocks(props: {
  day: readonly Appointment[];
  types: readonly AppointmentType[];
  range: HourRange;
  column: Column | null;
  /** Only the blocks that meet it, when given. */
  span: Span | null;
  onOpen: (appt: Appointment) => void;
}) {
  const { column } = props;
  return (
    <div class="agenda-day-blocks">
      {layoutLanes(props.day).map((p) => {
        const box = blockBox(p, props.range);
        if (!meetsSpan(box, props.span)) return null;
        const type = typeOf(p.appt.type_id, props.types);
        // One text for the whole style: two hundred blocks set it in one step each.
        const lane = box.left === null ? '' : `;left:${box.left};width:${box.width}`;
        const style = `top:${box.top}px;height:${box.height}px${lane}`;
        const texts = blockTexts(p.appt, type);
        const form = blockForm(column && column.width, p.lanes, column?.rem ?? 16);
        // A narrow block drops the time, then shows the initials: it always names its patient.
        const [first, rest] = blockLines(texts, form);
        return (
          <button
            key={p.appt.id}
            {...focusKey(`appointment-${p.appt.id}`)}
            type="button"
            class={`agenda-block ev-${colourOf(type)} is-${p.appt.status} is-${form}`}
            aria-label={texts.label}
            title={texts.title}
            style={style}
            onClick={() => props.onOpen(p.appt)}
          >
            <span class="agenda-block-text">
              {first}
              {rest}
            </span>
          </button>
        );
      })}
    </div>
  );
}

/**
 * The week planner: one week as a time grid, the types to place, and the
 * appointment dialog. `remindersOn` is whether reminders are sent, as the
 * shell has read it at this change of screen.
 */
export function AgendaScreen(props: { remindersOn: boolean; onOpenPatient: (id: string) => void }) {
  const now = new Date();
  const today = toIsoDate(now);
  const nowMinute = minuteOfDay(now);
  const [monday, setMonday] = useState(() => weekStart(today));
  const [list, setList] = useState<Appointment[]>([]);
  // Asked before the first frame, beside the week's list. Null until answered:
  // the blocks wait for their types' colours and names rather than being drawn twice.
  const typesRead = useRead(appointmentTypeList, [], { beforePaint: true });
  const loadedTypes = typesRead.value ?? (typesRead.error !== null ? noTypes : null);
  const types = loadedTypes ?? noTypes;
  const [chosenType, setChosenType] = useState<string | null>(null);
  const [marker, setMarker] = useState<Marker | null>(null);
  const [target, setTarget] = useState<DialogTarget | null>(null);
  const [changes, setChanges] = useState(0);
  const columns = useRef<Array<HTMLButtonElement | null>>([]);
  const grid = useRef<HTMLDivElement | null>(null);
  const [column, setColumn] = useState<Column | null>(null);
  // A newly shown week draws the blocks the window shows first, the others
  // once that frame is painted: a busy week's whole grid takes several frames' time.
  const [span, setSpan] = useState<Span | null>(null);

  const directSend = useDirectSending();

  // The days share the grid's width equally: the first one's tells the blocks
  // their room. Observed before the first frame, which then measures it while
  // the grid has no block yet.
  useLayoutEffect(() => {
    const frame = grid.current;
    if (!frame) return;
    const observer = new ResizeObserver(() => {
      const day = frame.querySelector<HTMLElement>('.agenda-day');
      if (!day) return;
      const width = day.getBoundingClientRect().width - day.clientLeft;
      const rem = parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
      setColumn((c) => (c?.width === width && c.rem === rem ? c : { width, rem }));
    });
    observer.observe(frame);
    return () => observer.disconnect();
  }, []);

  const dates = weekDates(monday);
  // What the blocks are drawn from: the week its rows are of (none before the
  // first answer), the rows, and the count of this screen's writes before they were read.
  const drawn = useRef({ week: null as string | null, rows: list, changes });
  drawn.current.rows = list;
  // The weeks beside the one shown, read once it is drawn whole, so that the
  // arrows draw their week in the click itself rather than a read later.
  // Appointments change only through this screen while it is open, and each
  // of its writes drops them (`changes`); the week shown is read again anyway.
  const near = useRef({ changes, weeks: new Map<string, Appointment[]>() });
  if (near.current.changes !== changes) near.current = { changes, weeks: new Map() };
  const spanOfView = () => {
    const day = grid.current?.querySelector('.agenda-day');
    return day ? spanInView(day.getBoundingClientRect().top, window.innerHeight) : null;
  };
  // Another week's list is asked by the click itself, before the page draws
  // that week, so the wait for the answer overlaps that drawing.
  const asked = useRef<{ monday: string; reply: Promise<Appointment[]> } | null>(null);
  const showWeek = (next: string) => {
    if (next === monday) return;
    asked.current = { monday: next, reply: appointmentList(next, addDays(next, 6)) };
    const weeks = near.current.weeks;
    if (drawn.current.week === monday && drawn.current.changes === changes) weeks.set(monday, list);
    const ready = weeks.get(next);
    if (ready) {
      setSpan(spanOfView());
      Object.assign(drawn.current, { week: next, changes });
      setList(ready);
    }
    setMonday(next);
  };
  const weekRead = useRead(
    () => {
      const early = asked.current?.monday === monday ? asked.current.reply : null;
      asked.current = null;
      return early ?? appointmentList(dates[0], dates[6]);
    },
    [monday, changes],
    {
      beforePaint: true,
      // The rows are the screen's own list: a week read again as it was drawn draws nothing.
      keep: false,
      then: (rows) => {
        const was = drawn.current;
        const same = was.week === monday && rows.length === was.rows.length && rows.every((r, i) => sameValues(r, was.rows[i]));
        if (was.week !== monday) setSpan(spanOfView());
        Object.assign(was, { week: monday, changes });
        // A week drawn from the rows read beside it stays as drawn when they still hold.
        if (!same) setList(rows);
      },
    },
  );

  const range: HourRange = useMemo(() => visibleHours(list), [list]);
  // The week's appointments by day, sorted out once per list.
  const byDate = useMemo(() => {
    const days = new Map<string, Appointment[]>();
    for (const a of list) {
      const day = days.get(a.date);
      if (day) day.push(a);
      else days.set(a.date, [a]);
    }
    return days;
  }, [list]);
  const placing = typeToPlace(types, chosenType);
  const length = placing?.duration_min ?? defaultDuration;
  const placingColour = colourOf(placing);

  const openNew = (date: string, minute: number) => {
    setMarker(null);
    setTarget({ kind: 'new', date, start_time: toTime(minute), type_id: placing?.id ?? null });
  };
  const newAppointment = () => openNew(proposedDate(today, monday), proposedStart(nowMinute, range));

  const closeDialog = useCallback(() => setTarget(null), []);
  const openAppointment = useCallback((appt: Appointment) => setTarget({ kind: 'edit', appt }), []);
  // The same elements while the week's list is the same: the grid draws again at
  // each move of the pointer's marker, and a busy week's two hundred blocks are
  // then left as they are.
  const blocks = useMemo(
    () =>
      dates.map((date) => (
        <DayBlocks
          key={monday}
          day={(loadedTypes && byDate.get(date)) || noAppointments}
          types={types}
          range={range}
          column={column}
          span={span}
          onOpen={openAppointment}
        />
      )),
    [monday, byDate, loadedTypes, range, column, span],
  );
  // Runs after the frame that showed the first blocks has been painted.
  useEffect(() => {
    if (span && loadedTypes) setSpan(null);
  }, [span, loadedTypes]);
  // Once the week is drawn whole, the weeks on either side are read.
  useEffect(() => {
    if (span || drawn.current.week !== monday) return;
    const asking = near.current;
    const beside = [addDays(monday, -7), addDays(monday, 7)];
    for (const week of [...asking.weeks.keys()]) if (!beside.includes(week)) asking.weeks.delete(week);
    for (const week of beside) {
      if (asking.weeks.has(week)) continue;
      appointmentList(week, addDays(week, 6)).then(
        (rows) => near.current === asking && asking.weeks.set(week, rows),
        () => undefined,
      );
    }
  }, [list, span, changes]);
  const changed = useCallback(() => setChanges((n) => n + 1), []);
  const openPatient = useCallback(
    (id: string) => {
      setTarget(null);
      props.onOpenPatient(id);
    },
    [props.onOpenPatient],
  );

  const pointerMinute = (e: MouseEvent) => {
    const box = (e.currentTarget as HTMLElement).getBoundingClientRect();
    return snapMinute(e.clientY - box.top, range);
  };

  const onColumnKey = (e: KeyboardEvent, index: number) => {
    const date = dates[index];
    const from = marker?.date === date ? marker.minute : proposedStart(nowMinute, range);
    if (e.key in markerKeys) {
      e.preventDefault();
      setMarker({ date, minute: stepMinute(from, markerKeys[e.key], range) });
    } else if (e.key === 'Home' || e.key === 'End') {
      e.preventDefault();
      setMarker({ date, minute: e.key === 'Home' ? range.start : stepMinute(range.end, 0, range) });
    } else if ((e.key === 'ArrowLeft' && index > 0) || (e.key === 'ArrowRight' && index < 6)) {
      e.preventDefault();
      const next = index + (e.key === 'ArrowLeft' ? -1 : 1);
      setMarker({ date: dates[next], minute: from });
      columns.current[next]?.focus();
    }
  };

  return (
    <div class="stack agenda">
      <PageHeader title="Agenda" subtitle={weekLabel(monday)}>
        <button type="button" class={secondaryButton} aria-label="Semaine précédente" onClick={() => showWeek(addDays(monday, -7))}>
          ‹
        </button>
        <button type="button" class={secondaryButton} onClick={() => showWeek(weekStart(today))}>
          Aujourd'hui
        </button>
        <button type="button" class={secondaryButton} aria-label="Semaine suivante" onClick={() => showWeek(addDays(monday, 7))}>
          ›
        </button>
        <button type="button" class={primaryButton} onClick={newAppointment}>
          <PlusIcon />
          Nouveau rendez-vous
        </button>
      </PageHeader>
      <ErrorLine message={weekRead.error} />
      {types.length > 0 && (
        <div class="agenda-types" role="group" aria-label="Type de consultation à placer">
          <span class="agenda-types-caption">À placer :</span>
          {types.map((t) => (
            <button
              key={t.id}
              type="button"
              class="agenda-chip"
              aria-pressed={t.id === placing?.id}
              style={paint(colourOf(t))}
              onClick={() => setChosenType(t.id)}
            >
              <span class="agenda-dot" aria-hidden="true" />
              {t.name}
              <span class="agenda-chip-minutes">{t.duration_min} min</span>
            </button>
          ))}
          <span class="agenda-hint">Pointez un créneau : le repère montre la place prise.</span>
        </div>
      )}
      <div class="agenda-frame">
        <div class="agenda-grid" ref={grid}>
          <div class="agenda-head agenda-corner" />
          {dates.map((date, i) => (
            <div key={date} class={date === today ? 'agenda-head is-today' : 'agenda-head'}>
              <span class="agenda-head-day">{dayAbbreviations[i]}</span>
              <span class="agenda-head-number">{dayNumber(date)}</span>
            </div>
          ))}
          <div class="agenda-gutter" style={{ height: `${range.end - range.start}px` }}>
            {hourMarks(range).map((m) => (
              <span key={m.top} class="agenda-hour" style={{ top: `${m.top}px` }}>
                {m.label}
              </span>
            ))}
          </div>
          {dates.map((date, i) => {
            const mark = marker?.date === date ? markerBox(marker.minute, length, range) : null;
            const nowTop = date === today ? nowLineTop(nowMinute, range) : null;
            return (
              <div key={date} class="agenda-day" style={{ height: `${range.end - range.start}px` }}>
                <button
                  ref={(el) => {
                    columns.current[i] = el;
                  }}
                  type="button"
                  class="agenda-slot"
                  aria-label={`Créer un rendez-vous le ${date}`}
                  aria-describedby={mark ? `agenda-marker-${date}` : undefined}
                  onPointerMove={(e) => setMarker({ date, minute: pointerMinute(e) })}
                  onPointerLeave={() => setMarker(null)}
                  onFocus={(e) => {
                    // Only a keyboard focus shows the marker: a pointer shows its own, and the
                    // focus given back after the dialog closes shows none.
                    if (!e.currentTarget.matches(':focus-visible')) return;
                    setMarker((m) => (m?.date === date ? m : { date, minute: proposedStart(nowMinute, range) }));
                  }}
                  onBlur={() => setMarker((m) => (m?.date === date ? null : m))}
                  onKeyDown={(e) => onColumnKey(e, i)}
                  onClick={(e) => {
                    // A keyboard activation has no pointer: it takes the marker's minute.
                    const minute = e.detail === 0 && marker?.date === date ? marker.minute : pointerMinute(e);
                    openNew(date, minute);
                  }}
                />
                {nowTop !== null && <span class="agenda-now" style={{ top: `${nowTop}px` }} aria-hidden="true" />}
                {mark && (
                  <span
                    id={`agenda-marker-${date}`}
                    class="agenda-marker"
                    style={{ ...paint(placingColour), top: `${mark.top}px`, height: `${mark.height}px` }}
                  >
                    {mark.text}
                  </span>
                )}
                {blocks[i]}
              </div>
            );
          })}
        </div>
      </div>
      {target && (
        <AppointmentDialog
          key={targetKey(target)}
          target={target}
          types={types}
          canRemind={props.remindersOn}
          directSend={directSend}
          onChanged={changed}
          onClose={closeDialog}
          onOpenPatient={openPatient}
        />
      )}
    </div>
  );
}
