import { render } from 'preact';
import { AppRoot, readRootState } from './shell/AppRoot';
import { applyPalette, lastPalette } from './theme/palettes';

// The lock screens wear the palette used last, before anything is drawn.
applyPalette(lastPalette());

// The boot script asked for the store's state while this script loaded; its
// reply is usually in, so the screen is drawn before the first picture.
const early = window.zuviFirstStatus;
delete window.zuviFirstStatus;
const root = document.getElementById('root');
if (root) void readRootState(early).then((first) => render(<AppRoot first={first} />, root));
