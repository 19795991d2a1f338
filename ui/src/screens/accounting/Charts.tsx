// The accounting charts, drawn with plain elements and one small SVG doughnut.
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { SectionCard } from '../../components/structure';
import { formatAmount, frenchMonths } from '../../lib/format';
import {
  cashFlowColours,
  cashFlowSlices,
  categoryColours,
  categoryRemainder,
  colourOf,
  donutArcs,
  formatAmountCompact,
  formatAmountShort,
  formatShare,
  lastMonthShown,
  monthAbbreviations,
  monthlyCosts,
  monthStats,
  niceCeiling,
  paymentColours,
  sharesOf,
  type CashPart,
  type Slice,
} from './chartMath';
import type { AccountingReport, DayBucket } from './model';

const monthName = (m: number) => frenchMonths[m];
const capital = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);
const px = (n: number) => `${n}px`;

/** A bar's height in percent of its chart, with a 3 px floor once above zero. */
const barHeight = (value: number, max: number) => `max(3px, ${(Math.abs(value) / max) * 100}%)`;

export function DonutChart(props: {
  slices: readonly Slice[];
  size?: number;
  label: string;
  center?: ComponentChildren;
  active?: string | null;
  onActive?: (key: string | null) => void;
}) {
  const [own, setOwn] = useState<string | null>(null);
  const active = props.active !== undefined ? props.active : own;
  const setActive = props.onActive ?? setOwn;
  const size = props.size ?? 208;
  const arcs = donutArcs(props.slices);
  const current = props.slices.find((s) => s.key === active && s.label);
  const box = size * 0.46;
  return (
    <div class="donut" style={{ width: px(size), height: px(size) }}>
      <svg viewBox="0 0 42 42" width={size} height={size} role="img" aria-label={props.label}>
        <circle cx="21" cy="21" r="15.9155" fill="none" stroke="hsl(var(--muted))" stroke-width="5.5" />
        {props.slices.map((s, i) => (
          <circle
            key={s.key}
            class="donut-arc"
            cx="21"
            cy="21"
            r="15.9155"
            fill="none"
            stroke={s.color}
            stroke-width={active === s.key ? 7 : 5.5}
            stroke-dasharray={arcs[i].dash}
            stroke-dashoffset={arcs[i].offset}
            opacity={active && active !== s.key ? 0.4 : 1}
            onMouseEnter={() => setActive(s.key)}
            onMouseLeave={() => setActive(null)}
          >
            <title>{`${s.label}${s.value ? ` : ${s.value}` : ''}${s.share ? ` (${s.share})` : ''}`}</title>
          </circle>
        ))}
      </svg>
      <div class="donut-center" style={{ width: px(box) }}>
        {current ? (
          <>
            <span class="swatch" style={{ background: current.color }} />
            <span class="donut-center-label" style={{ fontSize: px(Math.max(10, size * 0.052)) }}>
              {current.label}
            </span>
            <span
              class="donut-center-value tabular"
              style={{ fontSize: px(Math.max(10, Math.min(size * 0.085, box / (0.58 * Math.max(1, current.value.length))))) }}
            >
              {current.value}
            </span>
            <span class="muted-text">{current.share}</span>
          </>
        ) : (
          props.center
        )}
      </div>
    </div>
  );
}

export function MonthCashFlowDonut(props: {
  receipts: number;
  parts: readonly CashPart[];
  title: string;
  help?: ComponentChildren;
  note?: ComponentChildren;
}) {
  const [active, setActive] = useState<string | null>(null);
  const d = cashFlowSlices(props.receipts, props.parts);
  const slices: Slice[] = d.slices.map((s) => ({
    key: s.key,
    percent: s.percent,
    color: colourOf(cashFlowColours, s.key),
    label: s.label,
    value: formatAmount(s.cents),
    share: formatShare(s.percent),
  }));
  const netText = formatAmountShort(d.net);
  const deficit = d.mode === 'deficit';
  const shareOf = (key: string) => d.slices.find((s) => s.key === key);
  return (
    <section class="section-card">
      <header class="section-card-band">
        <span class="section-card-bar" aria-hidden="true" />
        <h2>{props.title}</h2>
        {props.help}
      </header>
      <div class="section-card-body chart-pair">
        <DonutChart
          slices={slices}
          label={`${props.title} : ${formatAmount(d.net)}`}
          active={active}
          onActive={setActive}
          center={
            <>
              <span
                class={deficit ? 'donut-net is-bad tabular' : 'donut-net is-good tabular'}
                style={{ fontSize: px(Math.max(12, Math.min(30, 110 / (netText.length * 0.56)))) }}
              >
                {netText}
              </span>
              <span class="muted-text">
                {deficit ? 'déficit du mois' : d.mode === 'empty' ? 'aucun mouvement' : 'disponible avant IR'}
              </span>
            </>
          }
        />
        <ul class="chart-legend">
          <li>
            <span>Recettes</span>
            <span class="tabular">{formatAmount(props.receipts)}</span>
          </li>
          {props.parts.map((p) => {
            const slice = shareOf(p.key);
            return (
              <li
                key={p.key}
                class={p.cents > 0 ? undefined : 'is-muted'}
                onMouseEnter={() => setActive(p.key)}
                onMouseLeave={() => setActive(null)}
              >
                <span>
                  <span class="swatch" style={{ background: colourOf(cashFlowColours, p.key), opacity: p.cents > 0 ? 1 : 0.35 }} />
                  {p.label}
                </span>
                <span class="tabular">
                  {p.cents > 0 ? `- ${formatAmount(p.cents)}` : formatAmount(p.cents)}
                  {slice && <span class="muted-text"> {formatShare(slice.percent)}</span>}
                </span>
              </li>
            );
          })}
          <li class="chart-legend-total">
            <span>Disponible avant IR</span>
            <span class={deficit ? 'tabular is-bad' : 'tabular is-good'}>
              {formatAmount(d.net)}
              {!deficit && props.receipts > 0 && (
                <span class="muted-text"> {formatShare((d.net / props.receipts) * 100)}</span>
              )}
            </span>
          </li>
        </ul>
      </div>
      {(props.note || deficit) && (
        <div class="section-card-body">
          {props.note && <div class="muted-box">{props.note}</div>}
          {deficit && <p class="muted-text">Les sorties du mois dépassent les recettes de {formatAmount(-d.net)}.</p>}
        </div>
      )}
    </section>
  );
}

export function MonthlyCashFlowChart(props: { report: AccountingReport; year: number; thisYear: number; currentMonth: number }) {
  const last = lastMonthShown(props.year, props.thisYear, props.currentMonth);
  if (last < 0) return null;
  const r = props.report;
  const months = Array.from({ length: last + 1 }, (_, m) => m);
  const a = months.map((m) => r.cash_flow_by_month[m] ?? 0);
  const costs = monthlyCosts(r);
  const activity = months.map((m) => (r.receipts_by_month[m] ?? 0) + costs[m]);
  const stats = monthStats(a, activity);
  const top = Math.max(0, ...a);
  const bottom = Math.max(0, ...a.map((v) => -v));
  const range = Math.max(1, top + bottom);
  const zero = (top / range) * 100;
  const current = props.year === props.thisYear ? props.currentMonth : -1;
  const economic = r.social_regime !== 'classique';
  return (
    <SectionCard title="Disponible avant IR, mois par mois">
      {stats.best >= 0 && (
        <div class="stat-boxes">
          <div class="stat-box">
            <span class="muted-text">Meilleur mois</span>
            <strong class="tabular">{formatAmount(a[stats.best])}</strong>
            <span class="muted-text">{capital(monthName(stats.best))}</span>
          </div>
          <div class="stat-box">
            <span class="muted-text">Moyenne par mois</span>
            <strong class={stats.average < 0 ? 'tabular is-bad' : 'tabular'}>{formatAmount(stats.average)}</strong>
            <span class="muted-text">depuis {monthName(stats.firstActive)}</span>
          </div>
          <div class="stat-box">
            <span class="muted-text">Mois en déficit</span>
            <strong class={stats.deficitMonths > 0 ? 'tabular is-bad' : 'tabular'}>{stats.deficitMonths}</strong>
            <span class="muted-text">sur les mois écoulés</span>
          </div>
        </div>
      )}
      <div
        class="flow-chart"
        role="img"
        aria-label={`Disponible avant IR par mois : ${months.map((m) => `${monthName(m)} ${formatAmount(a[m])}`).join(', ')}`}
      >
        <div class="flow-zero" style={{ top: `${zero}%` }} />
        {months.map((m) => {
          const v = a[m];
          const idle = activity[m] === 0 && v === 0;
          return (
            <div key={m} class={m === current ? 'flow-col is-current' : 'flow-col'}>
              <div class="flow-up" style={{ height: `${zero}%` }}>
                {v > 0 && (
                  <>
                    <span class="bar-label">{formatAmountCompact(v)}</span>
                    <span class="flow-bar is-good" style={{ height: barHeight(v, top || 1) }} />
                  </>
                )}
              </div>
              <div class="flow-down" style={{ height: `${100 - zero}%` }}>
                {v < 0 && (
                  <>
                    <span class="flow-bar is-bad" style={{ height: barHeight(v, bottom || 1) }} />
                    <span class="bar-label">{formatAmountCompact(v)}</span>
                  </>
                )}
              </div>
              {idle && <span class="flow-dot" style={{ top: `${zero}%` }} />}
            </div>
          );
        })}
      </div>
      <div class="month-axis" aria-hidden="true">
        {months.map((m) => (
          <span key={m} class={m === current ? 'is-current' : undefined}>
            {monthAbbreviations[m]}
          </span>
        ))}
      </div>
      <details class="chart-details">
        <summary>Voir le détail chiffré</summary>
        <table class="figure-table">
          <thead>
            <tr>
              <th scope="col">Mois</th>
              <th scope="col">Recettes</th>
              <th scope="col">Frais</th>
              <th scope="col">Cotisations payées</th>
              <th scope="col">Disponible</th>
              {economic && <th scope="col">Revenu économique</th>}
            </tr>
          </thead>
          <tbody>
            {months.map((m) => (
              <tr key={m}>
                <th scope="row">{capital(monthName(m))}</th>
                <td class="tabular">{formatAmount(r.receipts_by_month[m] ?? 0)}</td>
                <td class="tabular">{formatAmount(costs[m])}</td>
                <td class="tabular">{formatAmount(r.social_paid_by_month[m] ?? 0)}</td>
                <td class={a[m] < 0 ? 'tabular is-strong is-bad' : 'tabular is-strong'}>{formatAmount(a[m])}</td>
                {economic && (
                  <td class={(r.economic_by_month[m] ?? 0) < 0 ? 'tabular is-bad' : 'tabular'}>
                    {formatAmount(r.economic_by_month[m] ?? 0)}
                  </td>
                )}
              </tr>
            ))}
          </tbody>
        </table>
      </details>
    </SectionCard>
  );
}

export function MonthlyBarsChart(props: {
  receipts: readonly number[];
  expenses: readonly number[] | null;
  year: number;
  thisYear: number;
  currentMonth: number;
}) {
  const exp = props.expenses;
  const top = niceCeiling(Math.max(1, ...props.receipts, ...(exp ?? [])));
  const current = props.year > props.thisYear ? -1 : props.year === props.thisYear ? props.currentMonth : 11;
  const future = (m: number) => props.year > props.thisYear || m > current;
  const sum = (list: readonly number[]) => list.reduce((s, v) => s + v, 0);
  const months = Array.from({ length: 12 }, (_, m) => m);
  return (
    <div class="bars-chart">
      <div class="bars-body">
        <BarScale top={top} class="bars-axis" />
        <div
          class="bars-plot"
          role="img"
          aria-label={`Recettes par mois : ${months.map((m) => `${monthName(m)} ${formatAmount(props.receipts[m] ?? 0)}`).join(', ')}`}
        >
          {[0, 25, 50, 75].map((f) => (
            <span key={f} class="grid-line" style={{ top: `${f}%` }} />
          ))}
          {months.map((m) => {
            const rec = props.receipts[m] ?? 0;
            const ex = exp?.[m] ?? 0;
            const tip = `${capital(monthName(m))} : recettes ${formatAmount(rec)}${exp ? `, frais ${formatAmount(ex)}` : ''}`;
            return (
              <div
                key={m}
                class={`bars-col${m === current ? ' is-current' : ''}${future(m) ? ' is-future' : ''}`}
                title={tip}
              >
                {rec > 0 && (
                  <span class="bar is-primary" style={{ height: barHeight(rec, top) }}>
                    <span class="bar-label">{formatAmountCompact(rec)}</span>
                  </span>
                )}
                {exp && ex > 0 && (
                  <span class="bar is-warning" style={{ height: barHeight(ex, top) }}>
                    <span class="bar-label">{formatAmountCompact(ex)}</span>
                  </span>
                )}
              </div>
            );
          })}
        </div>
      </div>
      <div class="month-axis is-offset" aria-hidden="true">
        {months.map((m) => (
          <span key={m} class={m === current ? 'is-current' : undefined}>
            {monthAbbreviations[m]}
          </span>
        ))}
      </div>
      <p class="chart-key">
        <span>
          <span class="swatch is-primary" /> Recettes {formatAmount(sum(props.receipts))}
        </span>
        {exp && (
          <span>
            <span class="swatch is-warning" /> Frais {formatAmount(sum(exp))}
          </span>
        )}
      </p>
    </div>
  );
}

const weekdayInitials = ['L', 'M', 'M', 'J', 'V', 'S', 'D'];

/** The left scale of a bar chart: 100 %, 75 %, 50 % and 25 % of its top, then 0. */
function BarScale(props: { top: number; class: string }) {
  return (
    <div class={props.class} aria-hidden="true">
      {[1, 0.75, 0.5, 0.25].map((f) => (
        <span key={f} style={{ top: `${(1 - f) * 100}%` }}>
          {formatAmountCompact(props.top * f)}
        </span>
      ))}
      <span style={{ top: '100%' }}>0</span>
    </div>
  );
}

export function DailyReceiptsChart(props: { buckets: readonly DayBucket[]; kind: 'week' | 'month'; today: string }) {
  // A simple top, as the month bars have, so that the scale beside the days reads in round amounts;
  // a period without receipts has nothing to read on a scale.
  const max = Math.max(0, ...props.buckets.map((b) => b.cents));
  const top = niceCeiling(Math.max(1, max));
  return (
    <div class="daily-body">
      {max > 0 ? <BarScale top={top} class="bars-axis daily-axis" /> : <div class="bars-axis daily-axis" aria-hidden="true" />}
      <div
        class={props.kind === 'week' ? 'daily-chart is-week' : 'daily-chart'}
        role="img"
        aria-label={`Recettes par jour : ${props.buckets.map((b) => `${b.full} ${formatAmount(b.cents)}`).join(', ')}`}
      >
        {/* Over the bars' 7rem, below the 2.5rem their labels take (see .daily-plot). */}
        {[0, 25, 50, 75].map((f) => (
          <span key={f} class="grid-line" style={{ top: `calc(2.5rem + ${f / 100} * 7rem)` }} />
        ))}
        {props.buckets.map((b) => {
          const cls = [
            'daily-col',
            b.date === props.today ? 'is-current' : '',
            b.dow >= 5 ? 'is-weekend' : '',
            b.date > props.today ? 'is-future' : '',
          ].join(' ');
          return (
            <div key={b.date} class={cls} title={`${b.full} : ${formatAmount(b.cents)}`}>
              <div class="daily-plot">
                {b.cents > 0 && (
                  <span class="bar is-primary" style={{ height: barHeight(b.cents, top) }}>
                    <span class="bar-label">{formatAmountCompact(b.cents)}</span>
                  </span>
                )}
              </div>
              <span class="daily-day">{props.kind === 'week' ? b.label : weekdayInitials[b.dow]}</span>
              <span class="daily-day">{props.kind === 'week' ? Number(b.date.slice(8, 10)) : b.label}</span>
            </div>
          );
        })}
      </div>
    </div>
  );
}

/** `unit`: what the counts count, invoices of a period or receipts of the year's ledger. */
export function PaymentMethodSplit(props: {
  items: ReadonlyArray<{ method: string; label: string; cents: number; count: number }>;
  unit?: 'facture' | 'recette';
}) {
  const unit = props.unit ?? 'facture';
  if (props.items.length === 0) return null;
  const items = [...props.items].sort((a, b) => b.cents - a.cents);
  const shares = sharesOf(items.map((i) => i.cents));
  return (
    <SectionCard title="Encaissements par moyen de paiement">
      <div
        class="split-bar"
        role="img"
        aria-label={`Répartition des encaissements : ${items.map((i, n) => `${i.label} ${formatShare(shares[n])}`).join(', ')}`}
      >
        {items.map((i, n) => (
          <span
            key={i.method}
            style={{ width: `max(3px, ${shares[n]}%)`, background: colourOf(paymentColours, i.method) }}
            title={`${i.label} : ${formatAmount(i.cents)}`}
          />
        ))}
      </div>
      <div class="split-boxes">
        {items.map((i, n) => (
          <div key={i.method} class="split-box">
            <span>
              <span class="swatch" style={{ background: colourOf(paymentColours, i.method) }} />
              {i.label}
            </span>
            <strong class="tabular">{formatAmount(i.cents)}</strong>
            <span class="muted-text">
              {formatShare(shares[n])} · {i.count} {i.count > 1 ? `${unit}s` : unit}
            </span>
          </div>
        ))}
      </div>
    </SectionCard>
  );
}

export function CategoryDonut(props: { items: ReadonlyArray<{ code: string; label: string; cents: number }>; total: number }) {
  const [active, setActive] = useState<string | null>(null);
  if (props.items.length === 0) return null;
  const shares = sharesOf(props.items.map((i) => i.cents));
  const size = Math.max(160, Math.min(320, 52 * props.items.length));
  const remainder = categoryRemainder(props.items, props.total);
  const colour = (n: number) => `hsl(var(${categoryColours[n % categoryColours.length]}))`;
  const slices: Slice[] = props.items.map((i, n) => ({
    key: i.code,
    percent: shares[n],
    color: colour(n),
    label: i.label,
    value: formatAmount(i.cents),
    share: formatShare(shares[n]),
  }));
  return (
    <SectionCard
      title="Frais par catégorie"
      help="Toutes les dépenses de l'année, cotisations sociales payées comprises (« Frais professionnels » les compte à part) et amortissement de l'année entière ; chaque catégorie compte ses frais moins ses remboursements."
    >
      <div class="chart-pair">
        <DonutChart
          slices={slices}
          size={size}
          active={active}
          onActive={setActive}
          label={`Frais par catégorie : ${props.items.map((i, n) => `${i.label} ${formatShare(shares[n])}`).join(', ')}`}
          center={
            <>
              <strong class="tabular" style={{ fontSize: px(0.14 * size) }}>
                {formatAmountCompact(props.total)}
              </strong>
              <span class="muted-text">de frais</span>
            </>
          }
        />
        <ul class="chart-legend">
          {props.items.map((i, n) => (
            <li key={i.code} class="is-stacked" onMouseEnter={() => setActive(i.code)} onMouseLeave={() => setActive(null)}>
              <span>
                <span class="swatch" style={{ background: colour(n) }} />
                {i.label}
              </span>
              <span>
                <strong class="tabular">{formatAmount(i.cents)}</strong> <span class="muted-text">{formatShare(shares[n])}</span>
              </span>
              <span class="share-bar" style={{ width: `max(3px, ${shares[n]}%)`, background: colour(n) }} />
            </li>
          ))}
          {remainder < 0 && (
            <li class="is-stacked is-muted">
              <span>Remboursements au-delà des frais de leur catégorie</span>
              <strong class="tabular">{formatAmount(remainder)}</strong>
            </li>
          )}
        </ul>
      </div>
    </SectionCard>
  );
}
