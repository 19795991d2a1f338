import { useEffect, useId, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { HelpIcon } from './icons';
import { helpPanelWidth, placeHelpPanel } from './placement';

export interface HelpPopoverProps {
  text: string;
  /** Accessible name of the button. */
  label?: string;
  image?: { src: string; alt: string };
}

type PopoverElement = HTMLDivElement & { showPopover?: () => void; hidePopover?: () => void };

/** A round help button; its text opens while hovered, focused or clicked, on the page's top layer. */
export function HelpPopover({ text, label = 'Aide', image }: HelpPopoverProps) {
  const [hovered, setHovered] = useState(false);
  const [focused, setFocused] = useState(false);
  const [clicked, setClicked] = useState(false);
  const [place, setPlace] = useState<{ left: number; top: number; width: number } | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const panel = useRef<PopoverElement>(null);
  const panelId = useId();
  const open = hovered || focused || clicked;

  const reposition = () => {
    const b = button.current;
    if (!b) return;
    const width = helpPanelWidth(text.length, Boolean(image), window.innerWidth);
    const height = panel.current && panel.current.offsetHeight > 0 ? panel.current.offsetHeight : null;
    const { left, top } = placeHelpPanel(b.getBoundingClientRect(), width, height, window.innerWidth, window.innerHeight);
    setPlace({ left, top, width });
  };

  useLayoutEffect(() => {
    if (!open) {
      setPlace(null);
      return;
    }
    try {
      panel.current?.showPopover?.();
    } catch {
      // Already shown, or no top layer in this web view: the fixed panel still works.
    }
    reposition();
    const frame = requestAnimationFrame(reposition);
    window.addEventListener('scroll', reposition, true);
    window.addEventListener('resize', reposition);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener('scroll', reposition, true);
      window.removeEventListener('resize', reposition);
    };
  }, [open, text, image?.src]);

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      setHovered(false);
      setFocused(false);
      setClicked(false);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [open]);

  return (
    <>
      <button
        ref={button}
        type="button"
        class="help-button"
        aria-label={label}
        aria-expanded={open}
        aria-describedby={open ? panelId : undefined}
        onMouseEnter={() => setHovered(true)}
        onMouseLeave={() => setHovered(false)}
        onFocus={() => setFocused(true)}
        onBlur={() => {
          setFocused(false);
          setClicked(false);
        }}
        onClick={() => setClicked((c) => !c)}
      >
        <HelpIcon size={16} />
      </button>
      {open && (
        <div
          ref={panel}
          id={panelId}
          role="tooltip"
          popover="manual"
          class="help-panel"
          style={{
            left: `${place?.left ?? 0}px`,
            top: `${place?.top ?? 0}px`,
            width: `${place?.width ?? 288}px`,
            visibility: place ? 'visible' : 'hidden',
          }}
        >
          <p>{text}</p>
          {image && <img src={image.src} alt={image.alt} onLoad={reposition} />}
        </div>
      )}
    </>
  );
}
