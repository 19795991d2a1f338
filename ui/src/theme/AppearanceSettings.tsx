import { useState } from 'preact/hooks';
import { onRadioKey, radioTabIndex } from '../components/radio';
import { SectionCard } from '../components/structure';
import { applyPalette, paletteForProfile, palettes, saveLastPalette, savePalette, type Palette } from './palettes';

/** A palette in miniature; its colours come from the palette's own tokens. */
function Miniature({ id }: { id: Palette }) {
  return (
    <div class="mini" data-theme={id} aria-hidden="true">
      <div class="mini-side">
        {[false, true, false].map((selected, i) => (
          <div key={i} class={selected ? 'mini-line is-selected' : 'mini-line'}>
            <span class="mini-dot" />
            <span class="mini-bar" />
          </div>
        ))}
      </div>
      <div class="mini-main">
        <div class="mini-card">
          <div class="mini-card-bar" />
          <div class="mini-card-row">
            <span class="mini-button" />
            <span class="mini-accent" />
          </div>
        </div>
      </div>
    </div>
  );
}

/** The "Couleurs" panel: each profile's palette, applied to the whole page at once. */
export function AppearanceSettings({ profileId }: { profileId: string | null }) {
  const [current, setCurrent] = useState<Palette>(() => paletteForProfile(profileId));
  const choose = (palette: Palette) => {
    setCurrent(palette);
    savePalette(palette, profileId);
    saveLastPalette(palette);
    applyPalette(palette);
  };
  const checked = palettes.findIndex((p) => p.id === current);
  return (
    <SectionCard title="Couleurs">
      <div role="radiogroup" aria-label="Gamme de couleurs" class="choice-grid">
        {palettes.map((p, i) => (
          <button
            key={p.id}
            type="button"
            role="radio"
            aria-checked={i === checked}
            tabIndex={radioTabIndex(i, checked)}
            class="choice-card"
            onClick={() => choose(p.id)}
            onKeyDown={(e) => onRadioKey(e, i, (next) => choose(palettes[next].id))}
          >
            <Miniature id={p.id} />
            <span class="choice-label">{p.label}</span>
            <span class="choice-description">{p.description}</span>
          </button>
        ))}
      </div>
    </SectionCard>
  );
}
