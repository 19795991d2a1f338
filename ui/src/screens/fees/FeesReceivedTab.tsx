import './fees.css';
import { useRef, useState } from 'preact/hooks';
import { feesForecast, feesPaymentDelete, feesPaymentRecord, feesReceived } from '../../commands/api';
import type { FeeComputation, FeesReceived } from '../../commands/types';
import { ErrorLine, TextField } from '../../components/fields';
import { linkButton, primaryButton, SectionCard, secondaryButton, StatusBadge } from '../../components/structure';
import { formatEuros, formatLongDate, ofName } from '../../lib/format';
import { useAction, useRead } from '../../lib/reads';
import { DonutChart } from '../accounting/Charts';
import {
  forecastLine,
  forecastReceipt,
  forecastRemaining,
  gauge,
  paymentRefused,
  receivedSlices,
  toCollectLabel,
  typedPayment,
  type FeeForecastRow,
  type FeesReceivedRow,
  type FranchiseRow,
} from './model';
import { Form } from '../../components/Form';
import { drawnOf, RowList, useDrawnRows } from '../../lib/drawnRows';

const noForecasts: FeeForecastRow[] = [];
const sliceColours = { recu: 'hsl(var(--primary))', reste: 'hsl(var(--ev-sand))' } as const;

/**
 * The accounting screen's fee figures for a year: the current periods and the
 * year's fees received. Either failing leaves both empty, without a word: the
 * fee commands serve the titulaire alone, and the tab then stays hidden.
 */
export function useFeeFigures(year: number) {
  const figures = useRead(async (): Promise<[FeeForecastRow[], FeesReceivedRow | null]> => {
    try {
      const [f, r] = await Promise.all([feesForecast(), feesReceived(year)]);
      return [f as unknown as FeeForecastRow[], r as unknown as FeesReceivedRow];
    } catch {
      // Hidden tab, as said above.
      return [[], null];
    }
  }, [year]);
  return { forecasts: figures.value?.[0] ?? noForecasts, summary: figures.value?.[1] ?? null, reload: figures.reload };
}

/** The Redevances tab of the accounting screen: the year's fees received, the franchise and the current periods. */
export function FeesReceivedTab(props: {
  forecasts: ReadonlyArray<FeeComputation | FeeForecastRow>;
  summary: FeesReceived | FeesReceivedRow | null;
  onChanged: () => void;
}) {
  const forecasts = props.forecasts as unknown as FeeForecastRow[];
  const summary = props.summary as unknown as FeesReceivedRow | null;
  return (
    <div class="stack">
      {summary && <FeesReceivedSummary summary={summary} />}
      <SectionCard
        title="Redevances à percevoir"
        help="Estimation à ce jour, d'après les honoraires facturés par chaque praticien sur la période en cours, sa formule et le régime de TVA choisi. Le document de redevance n'existe qu'à la fin de la période. Chaque somme perçue que vous notez ici devient une recette à sa date, pour sa part hors taxes (la TVA est due à l'État)."
      >
        <ul class="fee-forecasts" aria-label="Redevances à percevoir">
          {forecasts.map((f) => (
            <FeeForecastItem key={`${f.practitioner_id}-${f.period_start}`} forecast={f} onChanged={props.onChanged} />
          ))}
        </ul>
      </SectionCard>
    </div>
  );
}

export function FeesReceivedSummary(props: { summary: FeesReceivedRow }) {
  const s = props.summary;
  const slices = receivedSlices(s).map((slice) => ({
    key: slice.key,
    percent: slice.percent,
    color: sliceColours[slice.key],
    label: slice.label,
    value: formatEuros(slice.cents),
    share: slice.share,
  }));
  return (
    <SectionCard
      title={`Bilan des redevances ${s.year}`}
      help="Le total perçu compte toutes les redevances, remplacement occasionnel, remplacement régulier et collaboration confondus, TVA comprise. Le reste à percevoir additionne ce qui reste dû sur les périodes de l'année (estimation de la période en cours comprise). Le suivi de la franchise ne compte que la part hors taxes des redevances taxables ou sous franchise, au fil des encaissements."
    >
      <div class="fee-summary">
        <DonutChart
          slices={slices}
          size={176}
          label="Redevances perçues et reste à percevoir"
          center={
            <>
              <span class="muted-text">Total</span>
              <span class="fee-strong tabular">{formatEuros(s.received_ttc_cents + s.to_collect_cents)}</span>
            </>
          }
        />
        <dl class="fee-figures">
          <div>
            <dt>
              <span class="fee-swatch" style={{ background: sliceColours.recu }} /> Total perçu
            </dt>
            <dd class="tabular">
              {formatEuros(s.received_ttc_cents)}{' '}
              <span class="muted-text">dont {formatEuros(s.received_ht_cents)} hors taxes</span>
            </dd>
          </div>
          <div>
            <dt>
              <span class="fee-swatch" style={{ background: sliceColours.reste }} /> Reste à percevoir
            </dt>
            <dd class="tabular">{formatEuros(s.to_collect_cents)}</dd>
          </div>
        </dl>
        <div class="fee-gauge-cell">
          {s.franchise.franchise === 'oui' ? (
            <VatFranchiseGauge franchise={s.franchise} summary={s} />
          ) : (
            <p class="muted-text">
              Le suivi de la franchise de TVA apparaît ici quand vous avez choisi d'appliquer la franchise (Réglages, Rempla &
              Collab).
            </p>
          )}
        </div>
      </div>
    </SectionCard>
  );
}

export function VatFranchiseGauge(props: { franchise: FranchiseRow; summary: Pick<FeesReceivedRow, 'remaining_base_cents' | 'remaining_major_cents'> }) {
  const f = props.franchise;
  const g = gauge(f);
  const tone = g.over ? 'is-over' : f.level === 'proche' ? 'is-near' : '';
  return (
    <div class="fee-gauge stack-tight">
      <div
        class="fee-gauge-bar"
        role="img"
        aria-label={`Perçu sous franchise : ${formatEuros(f.redevances_ht_cents)} sur un seuil de base de ${formatEuros(f.threshold_base_cents)}`}
      >
        <span class={`fee-gauge-fill ${tone}`} style={{ width: `${g.filled}%` }} />
        <span class="fee-gauge-mark" style={{ left: `${g.base}%` }} />
      </div>
      <div class="fee-gauge-scale muted-text">
        <span>0</span>
        <span>Seuil de base {formatEuros(f.threshold_base_cents)}</span>
        <span>Seuil majoré {formatEuros(f.threshold_major_cents)}</span>
      </div>
      <dl class="fee-figures">
        <div>
          <dt>Perçu sous franchise TVA</dt>
          <dd class="tabular">{formatEuros(f.redevances_ht_cents)}</dd>
        </div>
        <div>
          <dt>Encore percevable avant le seuil de base</dt>
          {g.over ? (
            <dd class="fee-over">Seuil dépassé</dd>
          ) : (
            <dd class="tabular">
              {formatEuros(props.summary.remaining_base_cents)}{' '}
              <span class="muted-text">Avant le seuil majoré : {formatEuros(props.summary.remaining_major_cents)}</span>
            </dd>
          )}
        </div>
      </dl>
      {f.exempt_cents > 0 && (
        <p class="muted-text">
          Les redevances exonérées au titre du remplacement occasionnel ({formatEuros(f.exempt_cents)}) ne comptent pas dans ce
          suivi.
        </p>
      )}
    </div>
  );
}

const paymentKey = (p: { id: string }) => p.id;
/** A sum's row as a first picture reckons it (one line). */
const paymentRowSize = 32;

/** One practitioner's current period: what is due, what was received, and the sums to record. */
export function FeeForecastItem(props: { forecast: FeeForecastRow; onChanged: () => void }) {
  const f = props.forecast;
  const [amount, setAmount] = useState('');
  const { busy, error, setError, run } = useAction();
  // The list goes with its last sum: the form that records one then takes the focus.
  const formBox = useRef<HTMLFormElement>(null);
  const drawn = useDrawnRows(f.payments, paymentKey, paymentRowSize, formBox);
  const remaining = forecastRemaining(f);
  const receipt = forecastReceipt(f);

  // The tab reads its figures again after every stored change, even once this period went from it.
  const act = (action: () => Promise<unknown>) =>
    run(
      async () => {
        await action();
        props.onChanged();
      },
      () => setAmount(''),
    );
  const record = (cents: number) => act(() => feesPaymentRecord(f.practitioner_id, f.period_start, cents));

  const submit = (e: Event) => {
    e.preventDefault();
    const cents = typedPayment(amount);
    if (cents === null) {
      setError(paymentRefused);
      return;
    }
    void record(cents);
  };

  return (
    // The period is in the name: one practitioner may have several periods listed.
    <li
      class="fee-forecast"
      aria-label={`${f.practitioner_name}, du ${formatLongDate(f.period_start)} au ${formatLongDate(f.period_end)}`}
    >
      <div class="fee-forecast-head">
        <div class="row">
          <span class="fee-strong">{f.practitioner_name}</span>
          <StatusBadge>{f.kind === 'collaboration' ? 'Collaboration' : 'Remplacement'}</StatusBadge>
          {receipt === 'full' && <StatusBadge tone="good">Perçue</StatusBadge>}
          {receipt === 'partial' && <StatusBadge tone="warn">Partiellement perçue</StatusBadge>}
        </div>
        <span class="muted-text">
          Du {formatLongDate(f.period_start)} au {formatLongDate(f.period_end)}
        </span>
      </div>
      <p class="muted-text">{forecastLine(f)}</p>
      {f.vat_unconfirmed && (
        <p class="fee-warning">
          Régime de TVA pas encore choisi (Réglages, Rempla & Collab) : montant calculé hors TVA en attendant.
        </p>
      )}
      <dl class="fee-figures is-row">
        <div>
          <dt>{toCollectLabel(f)}</dt>
          <dd class="tabular">{formatEuros(f.ttc_cents)}</dd>
        </div>
        <div>
          <dt>Déjà perçu</dt>
          <dd class="tabular">{formatEuros(f.paid_cents)}</dd>
        </div>
        <div>
          <dt>Reste</dt>
          <dd class="tabular">{formatEuros(remaining)}</dd>
        </div>
      </dl>
      <RowList drawn={drawn} class="fee-payments" label={`Sommes perçues ${ofName(f.practitioner_name)}`} empty={null}>
        {drawnOf(f.payments, drawn).map((p) => (
          <li key={p.id}>
            {formatLongDate(p.paid_date)} : {formatEuros(p.amount_cents)}{' '}
            <button type="button" class={linkButton} disabled={busy} onClick={() => void act(() => feesPaymentDelete(p.id))}>
              Retirer
            </button>
          </li>
        ))}
      </RowList>
      <Form
        box={formBox}
        draft={{ title: `Somme perçue ${ofName(f.practitioner_name)}`, values: amount, opened: '' }}
        class="fee-payment-form"
        onSubmit={submit}
      >
        <button
          type="button"
          class={`${primaryButton} btn-small`}
          disabled={busy || remaining === 0}
          onClick={() => void record(remaining)}
        >
          Marquer perçu en totalité
        </button>
        <TextField label="Ou une somme perçue (€)" value={amount} onChange={setAmount} />
        <button type="submit" class={`${secondaryButton} btn-small`} disabled={busy}>
          Enregistrer la somme
        </button>
      </Form>
      <ErrorLine message={error} />
    </li>
  );
}
