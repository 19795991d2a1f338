import type { ComponentChildren } from 'preact';
import illustration from '../../../assets/lock-illustration.webp';
import { Logo } from '../../components/Logo';
import { readLockBackground, readLockImage, type LockBackgroundKind } from './lockBackground';

export function LockBackground({ kind }: { kind: LockBackgroundKind }) {
  const image = kind === 'illustration' ? illustration : kind === 'custom' ? readLockImage() : null;
  if (!image) return null;
  return (
    <div
      class="lock-background"
      aria-hidden="true"
      data-kind={kind}
      style={{ backgroundImage: `url("${image}")` }}
    />
  );
}

/** The frame of every lock screen: background, logo, and one card with the title. */
export function LockLayout(props: { title: string; children?: ComponentChildren }) {
  return (
    <main class="lock-layout">
      <LockBackground kind={readLockBackground()} />
      <div class="lock-logo">
        <Logo width={230} />
      </div>
      <section class="lock-card" aria-labelledby="lock-title">
        <h1 id="lock-title">{props.title}</h1>
        {props.children}
      </section>
    </main>
  );
}

/** An error or message line of the lock screens. */
export function LockMessage({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <p role="alert" class="lock-error">
      {text}
    </p>
  );
}
