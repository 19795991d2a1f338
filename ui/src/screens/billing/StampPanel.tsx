import '../screens.css';
import './billing.css';
import { useId, useRef, useState } from 'preact/hooks';
import {
  billingStampClear,
  billingStampGet,
  billingStampPositionSet,
  billingStampScaleSet,
  billingStampSet,
} from '../../commands/api';
import { CommandError } from '../../commands/client';
import type { BillingStamp } from '../../commands/types';
import { ErrorLine, FileField } from '../../components/fields';
import { secondaryButton, SectionCard } from '../../components/structure';
import { readFileBase64 } from '../../lib/readFile';
import { useAction } from '../../lib/reads';
import { SampleInvoiceButton } from './SampleInvoiceButton';
import { usePanelValue } from './usePanelValue';
import {
  base64DecodedSize,
  clampStampPosition,
  roundHundredth,
  stampKeyMove,
  stampPreviewBox,
  stampTargetSize,
  type Point,
} from './model';

export const maxChosenBytes = 10_485_760;
const maxStoredBytes = 1_000_000;
const jpegQualities = [0.92, 0.85, 0.75, 0.65, 0.5];

const refusal = (message: string) => new CommandError('invalid', message);

async function decodeImage(file: File): Promise<{ source: CanvasImageSource; width: number; height: number }> {
  try {
    const bitmap = await createImageBitmap(file);
    return { source: bitmap, width: bitmap.width, height: bitmap.height };
  } catch {
    throw refusal('Cette image est illisible.');
  }
}

/** The Base64 text to store: the file itself when small enough, else reduced to 700 pixels and re-encoded. */
export async function prepareStampImage(file: File): Promise<string> {
  const image = await decodeImage(file);
  const target = stampTargetSize(image.width, image.height);
  if (!target.scaled && file.size <= maxStoredBytes) return readFileBase64(file);
  const canvas = document.createElement('canvas');
  canvas.width = target.width;
  canvas.height = target.height;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw refusal('Cette image ne peut pas être adaptée ici.');
  ctx.drawImage(image.source, 0, 0, target.width, target.height);
  const encoded = (type: string, quality?: number) => canvas.toDataURL(type, quality).split(',')[1] ?? '';
  if (file.type === 'image/jpeg') {
    for (const quality of jpegQualities) {
      const text = encoded('image/jpeg', quality);
      if (base64DecodedSize(text) <= maxStoredBytes) return text;
    }
    throw refusal('Cette image reste trop lourde même réduite.');
  }
  const png = encoded('image/png');
  if (base64DecodedSize(png) > maxStoredBytes) throw refusal('Cette image reste trop lourde même réduite : essayez un JPEG.');
  return png;
}

export interface StampPagePreviewProps {
  stamp: BillingStamp;
  onMove: (x: number, y: number) => void;
}

/** A sketch of the invoice page with the stamp, moved by dragging or with the arrow keys. */
export function StampPagePreview({ stamp, onMove }: StampPagePreviewProps) {
  const page = useRef<HTMLDivElement>(null);
  const drag = useRef<{ dx: number; dy: number } | null>(null);
  const [dragged, setDragged] = useState<Point | null>(null);
  const box = stampPreviewBox(stamp);
  const at = dragged ?? box;
  const chosen = stamp.x !== null && stamp.y !== null;

  const pointerAt = (e: PointerEvent): Point => {
    const r = page.current!.getBoundingClientRect();
    return { x: ((e.clientX - r.left) / r.width) * 100, y: ((e.clientY - r.top) / r.height) * 100 };
  };

  const end = () => {
    const last = dragged;
    drag.current = null;
    setDragged(null);
    if (last) onMove(roundHundredth(last.x), roundHundredth(last.y));
  };

  return (
    <div ref={page} class="stamp-page">
      <div class="stamp-page-sketch" aria-hidden="true">
        <span class="sketch-name" />
        <span class="sketch-title" />
        <span class="sketch-rule" />
        <span class="sketch-band" />
        <span class="sketch-line" />
        <span class="sketch-line" />
        <span class="sketch-total" />
      </div>
      <button
        type="button"
        class={chosen || dragged ? 'stamp-box is-chosen' : 'stamp-box'}
        style={{ left: `${at.x}%`, top: `${at.y}%`, width: `${box.w}%`, height: `${box.h}%` }}
        aria-label="Cachet : faites-le glisser sur la page, ou déplacez-le avec les flèches du clavier"
        onPointerDown={(e) => {
          const p = pointerAt(e);
          drag.current = { dx: p.x - at.x, dy: p.y - at.y };
          e.currentTarget.setPointerCapture?.(e.pointerId);
        }}
        onPointerMove={(e) => {
          if (!drag.current) return;
          const p = pointerAt(e);
          setDragged(clampStampPosition(p.x - drag.current.dx, p.y - drag.current.dy, box.s));
        }}
        onPointerUp={end}
        onPointerCancel={end}
        onKeyDown={(e) => {
          const next = stampKeyMove(box, e.key, e.shiftKey, box.s);
          if (!next) return;
          e.preventDefault();
          onMove(next.x, next.y);
        }}
      >
        <img src={`data:${stamp.mime};base64,${stamp.data_base64}`} alt="Cachet du cabinet" draggable={false} />
      </button>
    </div>
  );
}

/** The practice stamp: its image, its place on the page and its size. */
export function StampPanel() {
  const { value: stamp, setValue, error, setError, change, run } = usePanelValue(billingStampGet);
  const upload = useAction();
  const [scale, setScale] = useState<number | null>(null);
  const [chosenName, setChosenName] = useState<string | null>(null);
  const sliderId = useId();
  const shownScale = scale ?? Math.round(stamp?.scale ?? 100);

  const choose = async (input: HTMLInputElement) => {
    const file = input.files?.[0];
    input.value = '';
    if (!file) return;
    setChosenName(file.name);
    setError(null);
    if (file.type !== 'image/png' && file.type !== 'image/jpeg') {
      upload.setError('Le cachet doit être une image PNG ou JPEG.');
      return;
    }
    if (file.size > maxChosenBytes) {
      upload.setError('Cette image dépasse 10 Mo.');
      return;
    }
    await upload.run(
      async () => billingStampSet(await prepareStampImage(file)),
      (stored) => {
        setValue(stored);
        setScale(null);
      },
    );
  };

  const move = (x: number | null, y: number | null) => {
    if (stamp) void change({ ...stamp, x, y }, () => billingStampPositionSet(x, y).then(() => undefined));
  };

  const remove = async () => {
    if (!(await run(billingStampClear))) return;
    setValue(null);
    setChosenName(null);
  };

  const chosen = stamp !== null && stamp.x !== null && stamp.y !== null;
  return (
    <SectionCard title="Cachet du cabinet">
      <FileField
        label="Image du cachet (PNG ou JPEG)"
        accept="image/png,image/jpeg"
        chosen={chosenName}
        disabled={upload.busy}
        onChoose={(input) => void choose(input)}
      />
      <ErrorLine message={upload.error ?? error} />
      {stamp === null ? (
        <p class="muted-text">Aucun cachet.</p>
      ) : (
        <div class="stamp-layout">
          <StampPagePreview stamp={{ ...stamp, scale: shownScale }} onMove={move} />
          <div class="stack">
            <p class="stamp-caption">Emplacement sur la facture</p>
            <p class="muted-text">
              Faites glisser le cachet où vous voulez sur la page, ou déplacez-le avec les flèches du clavier (Maj pour
              aller plus vite).{' '}
              {chosen ? 'Emplacement choisi.' : "Pour l'instant, placement automatique : à droite, sous le total."}
            </p>
            <div class="field">
              <label class="field-label" for={sliderId}>
                Taille du cachet <span class="muted-text">{shownScale} %</span>
              </label>
              <input
                id={sliderId}
                type="range"
                min={40}
                max={250}
                step={5}
                value={shownScale}
                onInput={(e) => setScale(Number(e.currentTarget.value))}
                onPointerUp={() => void run(() => billingStampScaleSet(shownScale))}
                onKeyUp={() => void run(() => billingStampScaleSet(shownScale))}
              />
            </div>
            <div class="row">
              {chosen && (
                <button type="button" class={secondaryButton} onClick={() => move(null, null)}>
                  Rétablir le placement automatique
                </button>
              )}
              <button type="button" class={secondaryButton} onClick={() => void remove()}>
                Retirer le cachet
              </button>
            </div>
            <SampleInvoiceButton />
          </div>
        </div>
      )}
    </SectionCard>
  );
}
