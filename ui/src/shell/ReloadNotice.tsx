import { useState } from 'preact/hooks';

export const reloadedText =
  'La fenêtre a dû être rechargée : le texte saisi dans les derniers instants est peut-être à saisir de nouveau.';

/** True when the window loaded the page again after its web process ended. */
export function pageWasReloaded(search: string): boolean {
  return new URLSearchParams(search).has('rechargee');
}

/** Says, over every screen until closed, that the window had to load the page again. */
export function ReloadNotice() {
  const [shown, setShown] = useState(() => pageWasReloaded(window.location.search));
  if (!shown) return null;
  return (
    <div class="reload-notice" role="alert">
      <p>{reloadedText}</p>
      <button type="button" class="link-button" onClick={() => setShown(false)}>
        Fermer
      </button>
    </div>
  );
}
