import { onRadioKey, radioTabIndex } from './radio';

/** A row of buttons with the radio role: one Tab stop, the arrows choose. */
export function SegmentedChoice<V extends string>(props: {
  label: string;
  value: V;
  options: ReadonlyArray<{ value: V; label: string }>;
  onChange: (value: V) => void;
}) {
  const checked = props.options.findIndex((o) => o.value === props.value);
  const choose = (i: number) => props.onChange(props.options[i].value);
  return (
    <div role="radiogroup" aria-label={props.label} class="segmented">
      {props.options.map((o, i) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={i === checked}
          tabIndex={radioTabIndex(i, checked)}
          class="segmented-option"
          onClick={() => choose(i)}
          onKeyDown={(e) => onRadioKey(e, i, choose)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}
