import { useId, useRef, useState } from 'preact/hooks';
import illustration from '../../assets/lock-illustration.webp';
import { ErrorLine, HiddenFileInput, openFileInput } from '../components/fields';
import { onRadioKey, radioTabIndex } from '../components/radio';
import { SectionCard, linkButton, secondaryButton } from '../components/structure';
import {
  prepareLockImage,
  readLockBackground,
  readLockImage,
  removeLockImage,
  writeLockBackground,
  writeLockImage,
  type LockBackgroundKind,
} from '../screens/vault/lockBackground';

const title = "Fond de l'écran de verrouillage";

export function LockBackgroundSettings() {
  const [kind, setKind] = useState<LockBackgroundKind>(readLockBackground);
  const [image, setImage] = useState<string | null>(readLockImage);
  const [error, setError] = useState<string | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);

  const use = (next: LockBackgroundKind) => {
    setError(null);
    setKind(next);
    writeLockBackground(next);
  };

  const fileId = useId();
  const chooseFile = (opener: HTMLElement) => openFileInput(opener, fileInput.current);

  const onFile = async (input: HTMLInputElement) => {
    const file = input.files?.[0];
    input.value = '';
    if (!file) return;
    setError(null);
    try {
      const dataUrl = await prepareLockImage(file);
      writeLockImage(dataUrl);
      setImage(dataUrl);
      use('custom');
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : "Cette image n'a pas pu être lue.");
    }
  };

  const remove = () => {
    removeLockImage();
    setImage(null);
    use('none');
  };

  const cards: Array<{ id: LockBackgroundKind; label: string; picture: string | null; empty: string }> = [
    { id: 'none', label: 'Aucun', picture: null, empty: 'Fond uni' },
    { id: 'illustration', label: 'Illustration', picture: illustration, empty: '' },
    { id: 'custom', label: 'Mon image', picture: image, empty: 'Aucune image' },
  ];

  const checked = cards.findIndex((c) => c.id === kind);
  // An arrow onto "Mon image" without an image only moves the focus: the file chooser opens on a press.
  const arrowTo = (i: number) => {
    if (cards[i].id !== 'custom' || image) use(cards[i].id);
  };

  return (
    <SectionCard title={title}>
      <div role="radiogroup" aria-label={title} class="choice-grid">
        {cards.map((c, i) => (
          <button
            key={c.id}
            type="button"
            role="radio"
            aria-checked={i === checked}
            tabIndex={radioTabIndex(i, checked)}
            class="choice-card"
            data-file-input={c.id === 'custom' ? fileId : undefined}
            onClick={(e) => (c.id === 'custom' && !image ? chooseFile(e.currentTarget) : use(c.id))}
            onKeyDown={(e) => onRadioKey(e, i, arrowTo)}
          >
            <span
              class="mini-picture"
              aria-hidden="true"
              style={c.picture ? { backgroundImage: `url("${c.picture}")` } : undefined}
            >
              {c.picture ? null : c.empty}
            </span>
            <span class="choice-label">{c.label}</span>
          </button>
        ))}
      </div>
      <div class="row">
        <button
          type="button"
          class={secondaryButton}
          data-file-input={fileId}
          onClick={(e) => chooseFile(e.currentTarget)}
        >
          {image ? "Changer d'image" : 'Choisir une image'}
        </button>
        {image && (
          <button type="button" class={linkButton} onClick={remove}>
            Retirer mon image
          </button>
        )}
        <HiddenFileInput id={fileId} accept="image/*" inputRef={fileInput} onChoose={(input) => void onFile(input)} />
      </div>
      <ErrorLine message={error} />
    </SectionCard>
  );
}
