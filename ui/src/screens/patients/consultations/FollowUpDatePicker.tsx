import { DateField } from '../../../components/DateField';
import { addToDate, formatLongDate, toIsoDate } from '../../../lib/format';
import { followUpDelays } from '../../../lib/labels';

/** The follow-up date, typed or set by one of the usual delays from today. */
export function FollowUpDatePicker(props: { value: string; onChange: (value: string) => void; today?: string }) {
  const today = props.today ?? toIsoDate();
  return (
    <div class="stack-tight">
      <DateField label="Date de suivi" value={props.value} onChange={props.onChange} />
      <div class="delay-row" role="group" aria-label="Délais de suivi">
        <span class="muted-text">Dans</span>
        {followUpDelays.map((d) => {
          const date = addToDate(today, d);
          const pressed = props.value === date;
          return (
            <button
              key={d.label}
              type="button"
              class="pill"
              aria-pressed={pressed}
              title={formatLongDate(date)}
              onClick={() => props.onChange(pressed ? '' : date)}
            >
              {d.label}
            </button>
          );
        })}
      </div>
      {props.value !== '' && <p class="muted-text">Suivi prévu le {formatLongDate(props.value)}.</p>}
    </div>
  );
}
