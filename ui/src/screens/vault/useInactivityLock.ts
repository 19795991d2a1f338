import { useEffect, useRef } from 'preact/hooks';

const activity = ['pointerdown', 'keydown', 'mousemove', 'scroll'] as const;

/**
 * While enabled, calls `onIdle` after `minutes` without pointer, key, mouse or
 * window-scroll activity. Scrolling inside an inner container does not count.
 */
export function useInactivityLock(enabled: boolean, minutes: number, onIdle: () => void): void {
  const callback = useRef(onIdle);
  callback.current = onIdle;
  useEffect(() => {
    if (!enabled) return;
    let timer: ReturnType<typeof setTimeout>;
    const restart = () => {
      clearTimeout(timer);
      timer = setTimeout(() => callback.current(), minutes * 60_000);
    };
    restart();
    for (const type of activity) window.addEventListener(type, restart, { passive: true });
    return () => {
      clearTimeout(timer);
      for (const type of activity) window.removeEventListener(type, restart);
    };
  }, [enabled, minutes]);
}
