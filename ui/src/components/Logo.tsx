import wordmark from '../../assets/logo-wordmark.webp';

/** The wordmark cropped to a 1320:355 box, with the edition word as a superscript. */
export function Logo({ width = 200, invert = false }: { width?: number; invert?: boolean }) {
  const height = (width * 355) / 1320;
  return (
    <span class="logo" style={{ width: `${width}px`, height: `${height}px` }}>
      <span class="logo-box">
        <img
          src={wordmark}
          alt="Talvero"
          draggable={false}
          style={{
            width: `${width * 1.266}px`,
            left: `${-width * 0.1417}px`,
            top: `${-width * 0.803}px`,
            filter: invert ? 'brightness(0) invert(1)' : undefined,
          }}
        />
      </span>
      <sup class={invert ? 'logo-edition is-inverted' : 'logo-edition'} style={{ fontSize: `${Math.max(11, width / 14)}px` }}>
        Zuvi
      </sup>
    </span>
  );
}
