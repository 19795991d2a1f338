import { useEffect, useState } from 'preact/hooks';
import { ArrowUpIcon } from './icons';

export const backToTopThreshold = 400;

/** Shown once its target (a scroll container, else the window) is scrolled more than 400 pixels. */
export function BackToTopButton({ target }: { target?: HTMLElement | null }) {
  const [visible, setVisible] = useState(false);
  useEffect(() => {
    const source: HTMLElement | Window = target ?? window;
    const read = () => {
      const y = target ? target.scrollTop : window.scrollY;
      setVisible(y > backToTopThreshold);
    };
    read();
    source.addEventListener('scroll', read, { passive: true });
    return () => source.removeEventListener('scroll', read);
  }, [target]);
  if (!visible) return null;
  const toTop = () => {
    const reduce = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;
    (target ?? window).scrollTo({ top: 0, behavior: reduce ? 'auto' : 'smooth' });
  };
  return (
    <button type="button" class="back-to-top" aria-label="Retour en haut" title="Retour en haut" onClick={toTop}>
      <ArrowUpIcon size={20} />
    </button>
  );
}
