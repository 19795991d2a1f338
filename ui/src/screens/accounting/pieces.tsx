// List rows, the two-step delete and the figure cards every accounting tab uses.
import type { ComponentChildren } from 'preact';
import { useRef, useState } from 'preact/hooks';
import { useFocusWhen } from '../../components/focusWhen';
import { HelpPopover } from '../../components/HelpPopover';
import { TrashIcon } from '../../components/icons';
import { formatAmount } from '../../lib/format';

export function EntryRow(props: { title: string; meta: string; amount: string; children?: ComponentChildren }) {
  return (
    <li class="entry-row">
      <div class="entry-row-text">
        <p class="entry-row-title" title={props.title}>
          {props.title}
        </p>
        <p class="entry-row-meta" title={props.meta}>
          {props.meta}
        </p>
      </div>
      <span class="entry-row-amount tabular">{props.amount}</span>
      {props.children && <div class="entry-row-actions">{props.children}</div>}
    </li>
  );
}

/** A delete in two steps: the icon, then "Confirmer", which goes back to the icon when it loses the focus. */
export function ConfirmDeleteButton(props: { label: string; onConfirm: () => void }) {
  const [asking, setAsking] = useState(false);
  const confirm = useRef<HTMLButtonElement>(null);
  useFocusWhen(confirm, asking);
  if (!asking) {
    return (
      <button type="button" class="icon-button" aria-label={`Supprimer ${props.label}`} onClick={() => setAsking(true)}>
        <TrashIcon size={16} />
      </button>
    );
  }
  return (
    <button
      ref={confirm}
      type="button"
      class="btn btn-danger btn-small"
      onBlur={() => setAsking(false)}
      onClick={() => {
        setAsking(false);
        props.onConfirm();
      }}
    >
      Confirmer
    </button>
  );
}

export type FigureTone = 'good' | 'bad' | 'neutral';

export function FigureCard(props: { label: string; value: string; tone?: FigureTone; help?: string; hint?: string }) {
  const tone = props.tone ?? 'neutral';
  return (
    <div class={`figure-card tone-${tone}`}>
      <div class="figure-card-label">
        <span>{props.label}</span>
        {props.help && <HelpPopover text={props.help} label={`Que comprend « ${props.label} » ?`} />}
      </div>
      <p class="figure-card-value tabular">{props.value}</p>
      {props.hint && <p class="muted-text">{props.hint}</p>}
    </div>
  );
}

export interface CalculationRow {
  label: string;
  cents: number;
  minus?: boolean;
  muted?: boolean;
  note?: string;
  badge?: ComponentChildren;
}

/**
 * A sum laid out line by line: "+" first, "−" for what is taken off, "=" for the others, "›" for details.
 * A row taken off whose amount is negative adds to the sum, and says so with "+".
 */
export function CalculationRows(props: { rows: readonly CalculationRow[] }) {
  return (
    <dl class="calc-rows">
      {props.rows.map((r, i) => {
        const adds = r.minus && r.cents < 0;
        const sign = r.muted ? '›' : adds ? '+' : r.minus ? '−' : i === 0 ? '+' : '=';
        const quiet = r.minus || r.muted;
        return (
          <div key={i} class={i % 2 === 1 ? 'calc-row is-shaded' : 'calc-row'}>
            <span class="calc-sign" aria-hidden="true">
              {sign}
            </span>
            <dt class={quiet ? 'is-muted' : undefined}>
              {r.label}
              {r.badge && <> {r.badge}</>}
              {r.note && <span class="calc-note">{r.note}</span>}
            </dt>
            <dd class="tabular">{adds ? `+ ${formatAmount(-r.cents)}` : r.minus ? `- ${formatAmount(r.cents)}` : formatAmount(r.cents)}</dd>
          </div>
        );
      })}
    </dl>
  );
}

