import type { ComponentChildren } from 'preact';
import { HelpPopover } from './HelpPopover';

export function SectionCard(props: { title: string; help?: string; children?: ComponentChildren }) {
  return (
    <section class="section-card">
      <header class="section-card-band">
        <span class="section-card-bar" aria-hidden="true" />
        <h2>{props.title}</h2>
        {props.help && <HelpPopover text={props.help} label={`Que veut dire « ${props.title} » ?`} />}
      </header>
      <div class="section-card-body">{props.children}</div>
    </section>
  );
}

export function PageHeader(props: { title: string; subtitle?: string; children?: ComponentChildren }) {
  return (
    <header class="page-header">
      <div>
        <h1>{props.title}</h1>
        {props.subtitle && <p class="page-header-subtitle">{props.subtitle}</p>}
      </div>
      {props.children && <div class="page-header-actions">{props.children}</div>}
    </header>
  );
}

export type Tone = 'neutral' | 'good' | 'warn' | 'bad';

export function StatusBadge(props: { tone?: Tone; children?: ComponentChildren }) {
  return <span class={`status-badge tone-${props.tone ?? 'neutral'}`}>{props.children}</span>;
}

/** The four button styles, as class names. */
export const primaryButton = 'btn btn-primary';
export const secondaryButton = 'btn btn-secondary';
export const dangerButton = 'btn btn-danger';
export const linkButton = 'link-button';

/** The panel of a screen or section that a later version brings. */
export function NotAvailable(props: { title: string }) {
  return (
    <SectionCard title={props.title}>
      <p class="muted-text">Cette partie n'est pas encore disponible.</p>
    </SectionCard>
  );
}
