import { useState } from 'preact/hooks';
import { PageHeader } from '../../components/structure';
import { manualSections, type ManualSection } from './sections';
import './manual.css';

/** The built-in manual: fixed text, no command. Opens on the first section every time. */
export function UserManual() {
  const [current, setCurrent] = useState<ManualSection>('demarrer');
  const shown = manualSections.find((s) => s.id === current) ?? manualSections[0];
  return (
    <div class="manual-page">
      <PageHeader title="Manuel" subtitle="Comment fonctionne chaque rubrique." />
      <div class="manual-grid">
        <nav class="manual-nav" aria-label="Rubriques du manuel">
          <ul>
            {manualSections.map((s) => (
              <li key={s.id}>
                <button
                  type="button"
                  class="manual-item"
                  aria-current={s.id === current ? 'page' : undefined}
                  onClick={() => setCurrent(s.id)}
                >
                  {s.title}
                </button>
              </li>
            ))}
          </ul>
        </nav>
        <article class="manual-article" aria-labelledby="manuel-titre">
          <h2 id="manuel-titre">{shown.title}</h2>
          <div class="manual-body">{shown.body()}</div>
        </article>
      </div>
    </div>
  );
}
