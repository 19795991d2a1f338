import { render } from 'preact';
import { flushSaves } from './lib/pendingSaves';
import { AppRoot, readRootState } from './shell/AppRoot';
import { handOver, receiveHandOver } from './shell/handOver';
import { ReloadNotice } from './shell/ReloadNotice';
import { applyPalette, lastPalette } from './theme/palettes';

// The lock screens wear the palette used last, before anything is drawn.
applyPalette(lastPalette());
// A page that goes all the same (the window loads another) first sends what
// its forms hold: the saves are posted before the page is gone.
addEventListener('pagehide', () => void flushSaves());

// The window calls this before it closes and waits (a bounded time) for the answers.
Object.defineProperty(window, 'zuviFlushSaves', { value: () => flushSaves().then(() => null) });
// Once the store has closed, the window asks this before it replaces the page's process.
Object.defineProperty(window, 'zuviHandOver', { value: handOver });
receiveHandOver();

// The boot script asked for the store's state while this script loaded; its
// reply is usually in, so the screen is drawn before the first picture.
const early = window.zuviFirstStatus;
delete window.zuviFirstStatus;
const root = document.getElementById('root');
if (root)
  void readRootState(early).then((first) =>
    render(
      <>
        <ReloadNotice />
        <AppRoot first={first} />
      </>,
      root,
    ),
  );
