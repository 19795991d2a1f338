// Every form saved by its button in the accounting screen and the settings
// (the other screens are walked in drafts-screens), filled in one field and
// not saved: the menu asks first, the window's close waits for nothing, and
// the lock and the inactivity lock say what they dropped once the store is
// open again.
import { test } from 'node:test';
import { walkDrafts } from './lib/drafts.mjs';
import { worldOfFile } from './lib/fixture.mjs';

const world = worldOfFile();

test('every form of the accounting and the settings, filled and not saved: the menu asks, the locks say so', async (t) => {
  await walkDrafts(t, world, (where) => /^(Comptabilité|Réglages)( ›|$)/.test(where), [
    'Ajouter un frais',
    'Ajouter une charge fixe',
    'Ajouter une recette',
    'Ajouter du matériel',
    'Détail des cotisations',
    'Ajouter un type',
    'Nouveau praticien',
    'Nouvelle redevance de Léa Roux',
    'Changer le mot de passe',
    'Nouveau mot de passe provisoire de Léa Roux',
  ]);
});
