// Every form saved by its button in the screens of the side menu (but the
// accounting and the settings, walked in drafts-settings), filled in one field
// and not saved: the menu asks first, the window's close waits for nothing,
// and the lock and the inactivity lock say what they dropped once the store is
// open again. A form that keeps nothing once left is left at once.
import { test } from 'node:test';
import { walkDrafts } from './lib/drafts.mjs';
import { worldOfFile } from './lib/fixture.mjs';

const world = worldOfFile();

test('every form of the screens, filled and not saved: the menu asks, the lock and the inactivity lock say so', async (t) => {
  await walkDrafts(t, world, (where) => !/^(Comptabilité|Réglages)( ›|$)/.test(where), [
    'Nouveau patient',
    'Nouvelle facture',
    'Documents et photos',
    'Nouveau rendez-vous',
    'Nouveau contact',
    'Nouveau modèle',
    'Télécharger la liste des factures',
  ]);
});
