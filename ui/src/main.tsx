import { render } from 'preact';
import { AppRoot } from './shell/AppRoot';
import { applyPalette, lastPalette } from './theme/palettes';

// The lock screens wear the palette used last, before anything is drawn.
applyPalette(lastPalette());

const root = document.getElementById('root');
if (root) render(<AppRoot />, root);
