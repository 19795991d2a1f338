import { render } from 'preact';
import { flushSaves } from './lib/pendingSaves';
import { AppRoot } from './shell/AppRoot';
import { ReloadNotice } from './shell/ReloadNotice';
import { applyPalette, lastPalette } from './theme/palettes';

// The lock screens wear the palette used last, before anything is drawn.
applyPalette(lastPalette());

// The window calls this before it closes and waits (a bounded time) for the answers.
Object.defineProperty(window, 'zuviFlushSaves', { value: flushSaves });

const root = document.getElementById('root');
if (root)
  render(
    <>
      <ReloadNotice />
      <AppRoot />
    </>,
    root,
  );
