// @vitest-environment happy-dom
// The session screens and the shell against a stand-in for the native channel.
import { h, render, type ComponentChild } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AppShell } from '../../shell/AppShell';
import { SettingsPage } from '../../shell/SettingsPage';
import { ChangePasswordSettings } from './ChangePasswordSettings';
import { OwnPasswordDialog } from './OwnPasswordDialog';
import { SetupScreen } from './SetupScreen';
import { UnlockScreen } from './UnlockScreen';
import { useInactivityLock } from './useInactivityLock';

type Reply = { ok: unknown } | { err: unknown };
let answers: Record<string, (args: Record<string, unknown>) => Reply>;
let sent: Array<{ cmd: string; args: Record<string, unknown> }>;
let host: HTMLElement;

const notYet = (cmd: string): Reply => ({
  err: { code: 'internal', message: `La commande ${cmd} n'est pas encore disponible dans cette version.` },
});

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  sent = [];
  answers = {};
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: {
      zuvi: {
        postMessage: async (text: string) => {
          const { cmd, args } = JSON.parse(text);
          sent.push({ cmd, args });
          return JSON.stringify(answers[cmd]?.(args) ?? notYet(cmd));
        },
      },
    },
  };
  host = document.createElement('div');
  document.body.append(host);
});

afterEach(() => {
  act(() => render(null, host));
  host.remove();
  vi.useRealTimers();
});

async function settle(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function show(node: ComponentChild) {
  act(() => render(node, host));
  await settle();
}

function input(label: string): HTMLInputElement {
  const found = [...host.querySelectorAll('label')].find((l) => l.textContent?.replace(' *', '').trim().startsWith(label));
  if (!found) throw new Error(`no field ${label}`);
  return (found.htmlFor ? host.querySelector(`#${CSS.escape(found.htmlFor)}`) : found.querySelector('input')) as HTMLInputElement;
}

async function type(label: string, value: string) {
  const el = input(label);
  act(() => {
    el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

function button(name: string): HTMLButtonElement {
  const found = [...host.querySelectorAll('button')].find((b) => b.textContent?.trim() === name);
  if (!found) throw new Error(`no button ${name}`);
  return found;
}

async function submit(name: string) {
  act(() => {
    button(name).click();
  });
  await settle();
}

const alertText = () => host.querySelector('[role=alert]')?.textContent ?? null;
const noop = () => undefined;
const weak = { err: { code: 'weak_code', message: 'Le code doit comporter au moins 8 caractères.', retryAfterSecs: null } };

describe('UnlockScreen', () => {
  it('counts a lock-out down from 45 s, then gives the controls back without a message', async () => {
    await show(h(UnlockScreen, { lockoutSecs: 45, unlocked: noop, forgot: noop, restore: noop }));
    expect(input("Code d'ouverture").disabled).toBe(true);
    expect(button('Ouvrir').disabled).toBe(true);
    expect(alertText()).toBe("Trop d'essais. Réessayez dans 45 s.");
    await settle(44_000);
    expect(alertText()).toBe("Trop d'essais. Réessayez dans 1 s.");
    await settle(1_000);
    expect(alertText()).toBeNull();
    expect(input("Code d'ouverture").disabled).toBe(false);
    expect(sent).toEqual([]);
  });

  it('empties the field after a wrong code and shows the native message', async () => {
    answers.vault_unlock = () => ({ err: { code: 'bad_code', message: 'Code incorrect.', retryAfterSecs: null } });
    await show(h(UnlockScreen, { lockoutSecs: 0, unlocked: noop, forgot: noop, restore: noop }));
    await type("Code d'ouverture", 'mauvais code');
    await submit('Ouvrir');
    expect(sent).toEqual([{ cmd: 'vault_unlock', args: { code: 'mauvais code' } }]);
    expect(alertText()).toBe('Code incorrect.');
    expect(input("Code d'ouverture").value).toBe('');
  });

  it('starts a 30-second countdown for a lock-out reply without a wait', async () => {
    answers.vault_unlock = () => ({ err: { code: 'locked_out', message: 'Trop d’essais.' } });
    await show(h(UnlockScreen, { lockoutSecs: 0, unlocked: noop, forgot: noop, restore: noop }));
    await type("Code d'ouverture", 'encore faux');
    await submit('Ouvrir');
    expect(alertText()).toBe("Trop d'essais. Réessayez dans 30 s.");
    expect(input("Code d'ouverture").disabled).toBe(true);
  });

  it('writes a long lock-out in minutes', async () => {
    await show(h(UnlockScreen, { lockoutSecs: 125, unlocked: noop, forgot: noop, restore: noop }));
    expect(alertText()).toBe("Trop d'essais. Réessayez dans 2 min 5 s.");
    await settle(5_000);
    expect(alertText()).toBe("Trop d'essais. Réessayez dans 2 min.");
  });
});

describe('SetupScreen', () => {
  it('sends nothing when the two entries differ', async () => {
    await show(h(SetupScreen, { done: noop, restore: noop }));
    await type("Code d'ouverture", 'un code solide');
    await type('Confirmer le code', 'un code solid');
    await submit('Créer mon coffre');
    expect(alertText()).toBe('Les deux codes ne correspondent pas.');
    expect(sent).toEqual([]);
  });

  it('shows the native reason for a weak code and creates nothing', async () => {
    answers.code_strength = () => weak;
    await show(h(SetupScreen, { done: noop, restore: noop }));
    await type("Code d'ouverture", 'abc');
    await type('Confirmer le code', 'abc');
    await submit('Créer mon coffre');
    expect(alertText()).toBe('Le code doit comporter au moins 8 caractères.');
    expect(sent.map((s) => s.cmd)).toEqual(['code_strength']);
  });

  it('shows the key once, confirms only when ticked, and keeps the key after a failed confirmation', async () => {
    const key = 'A1B2-C3D4-E5F6-0718-293A-4B5C-6D7E-8F90-1A2B-3C4D';
    answers.code_strength = () => ({ ok: null });
    answers.vault_create = () => ({ ok: key });
    answers.vault_confirm_create = () => ({ err: { code: 'internal', message: "Erreur d'écriture : disque plein" } });
    let done = 0;
    await show(h(SetupScreen, { done: () => done++, restore: noop }));
    await type("Code d'ouverture", 'un code solide');
    await type('Confirmer le code', 'un code solide');
    await submit('Créer mon coffre');
    expect(host.querySelector('h1')!.textContent).toBe('Votre clé de secours');
    expect(host.textContent).toContain(key);
    expect(button('Continuer').disabled).toBe(true);
    const tick = host.querySelector('input[type=checkbox]') as HTMLInputElement;
    act(() => {
      tick.click();
    });
    expect(button('Continuer').disabled).toBe(false);
    await submit('Continuer');
    expect(alertText()).toBe("Erreur d'écriture : disque plein");
    expect(host.textContent).toContain(key);
    expect(done).toBe(0);
    answers.vault_confirm_create = () => ({ ok: null });
    await submit('Continuer');
    expect(done).toBe(1);
  });
});

describe('ChangePasswordSettings', () => {
  it('refuses a new code equal to the current one without sending anything', async () => {
    await show(h(ChangePasswordSettings, { asProfile: false }));
    await type('Mot de passe actuel', 'même code long');
    await type('Nouveau mot de passe', 'même code long');
    await type('Confirmer le nouveau mot de passe', 'même code long');
    await submit('Changer le mot de passe');
    expect(alertText()).toBe("Le nouveau mot de passe est identique à l'actuel.");
    expect(sent).toEqual([]);
  });

  it.each([
    [false, 'vault_change_code', { oldCode: 'ancien code long', newCode: 'nouveau code long' }],
    [true, 'practitioner_change_my_pin', { old: 'ancien code long', new: 'nouveau code long' }],
  ])('as profile %s changes the code with %s and empties the fields', async (asProfile, cmd, args) => {
    answers[cmd] = () => ({ ok: null });
    await show(h(ChangePasswordSettings, { asProfile }));
    await type('Mot de passe actuel', 'ancien code long');
    await type('Nouveau mot de passe', 'nouveau code long');
    await type('Confirmer le nouveau mot de passe', 'nouveau code long');
    await submit('Changer le mot de passe');
    expect(sent).toEqual([{ cmd, args }]);
    expect(host.querySelector('[role=status]')!.textContent).toBe(
      'Mot de passe changé. Utilisez-le dès la prochaine ouverture.',
    );
    expect(input('Mot de passe actuel').value).toBe('');
  });
});

describe("a profile's own password", () => {
  const screens: Array<[string, () => ComponentChild, string, () => Promise<void>, string]> = [
    [
      'the change',
      () => h(ChangePasswordSettings, { asProfile: true }),
      'practitioner_change_my_pin',
      async () => {
        await type('Mot de passe actuel', 'ancien code long');
        await type('Nouveau mot de passe', 'nouveau code long');
        await type('Confirmer le nouveau mot de passe', 'nouveau code long');
      },
      'Changer le mot de passe',
    ],
    [
      'the first choice',
      () => h(OwnPasswordDialog, { done: noop }),
      'practitioner_choose_code',
      async () => {
        await type('Nouveau mot de passe (8 caractères au moins)', 'nouveau code long');
        await type('Nouveau mot de passe, une seconde fois', 'nouveau code long');
      },
      'Enregistrer mon mot de passe',
    ],
  ];

  it.each(screens)('%s counts a wait down as the lock screen does, then shows a refusal in use', async (_, node, cmd, fill, name) => {
    answers[cmd] = () => ({
      err: { code: 'locked_out', message: "Trop d'essais. Patientez 90 s avant de réessayer.", retryAfterSecs: 90 },
    });
    await show(node());
    await fill();
    await submit(name);
    expect(alertText()).toBe("Trop d'essais. Réessayez dans 1 min 30 s.");
    expect(button(name).disabled).toBe(true);
    await settle(30_000);
    expect(alertText()).toBe("Trop d'essais. Réessayez dans 1 min.");
    await settle(60_000);
    expect(alertText()).toBeNull();
    expect(button(name).disabled).toBe(false);
    expect(sent.length).toBe(1);

    const inUse = 'Ce code est déjà utilisé : choisissez-en un autre.';
    answers[cmd] = () => ({ err: { code: 'weak_code', message: inUse, retryAfterSecs: null } });
    await fill();
    await submit(name);
    expect(alertText()).toBe(inUse);
    expect(button(name).disabled).toBe(false);
  });
});

const titulaire = {
  id: '00000000-0000-4000-a000-000000000001',
  display_name: 'Cabinet',
  role: 'titulaire',
  must_change_code: false,
  compta_scope: 'own',
};
const collaborateur = { ...titulaire, id: 'aaaaaaaa-0000-4000-a000-000000000002', display_name: 'Léa Roux', role: 'collaborateur', compta_scope: 'none' };

const menuLabels = () => [...host.querySelectorAll('nav[aria-label="Navigation principale"] .menu-label')].map((e) => e.textContent);
const sectionLabels = () => [...host.querySelectorAll('nav[aria-label="Rubriques des réglages"] button')].map((e) => e.textContent);

describe('AppShell', () => {
  it('fails closed: an unreadable profile gets no accounting entry and no titulaire section', async () => {
    answers.practitioner_state = () => ({ err: { code: 'internal', message: 'Erreur inattendue.' } });
    await show(h(AppShell, { lock: noop, refresh: noop }));
    expect(menuLabels()).not.toContain('Comptabilité');
    expect(menuLabels()).toContain('Réglages');
    await submit('Réglages');
    expect(sectionLabels()).not.toContain('Rempla & Collab');
    expect(sectionLabels()).not.toContain('Migration');
    expect(sectionLabels()).not.toContain('Comptabilité');
  });

  it('gives the titulaire every entry and locks when the store closed behind the page', async () => {
    let state: Reply = { ok: { active: titulaire, closing_soon: [] } };
    answers.practitioner_state = () => state;
    answers.reminder_due = () => ({ ok: [{}, {}] });
    answers.reminder_settings_get = () => ({ ok: { enabled: true } });
    let locks = 0;
    await show(h(AppShell, { lock: () => locks++, refresh: noop }));
    expect(menuLabels()).toEqual([
      'Patients', 'Agenda', 'Rappels de RDV', 'Carnet', 'Modèles', 'Factures', 'Comptabilité', 'Réglages', 'Manuel',
    ]);
    expect(host.querySelector('[aria-label="2 rappels à faire"]')!.textContent).toBe('2');
    expect(host.querySelector('[aria-label="Profil ouvert"]')).toBeNull();
    state = { err: { code: 'locked', message: 'Talvero Zuvi est verrouillé.', retryAfterSecs: null } };
    await submit('Agenda');
    expect(locks).toBe(1);
    expect(host.querySelector('h1')!.textContent).toBe('Agenda');
  });

  it('makes a profile with a provisional password choose its own, then reads the state again', async () => {
    let mustChange = true;
    answers.practitioner_state = () => ({ ok: { active: { ...collaborateur, must_change_code: mustChange } } });
    answers.practitioner_choose_code = () => {
      mustChange = false;
      return { ok: null };
    };
    // The patients screen behind the dialog lists nothing.
    answers.patient_list = () => ({ ok: [] });
    await show(h(AppShell, { lock: noop, refresh: noop }));
    expect(host.querySelector('dialog')!.getAttribute('aria-label')).toBe('Choisir mon mot de passe');
    expect(host.querySelector('[aria-label="Profil ouvert"]')!.textContent).toContain('Collaborateur');
    await type('Nouveau mot de passe (8 caractères au moins)', 'court');
    await type('Nouveau mot de passe, une seconde fois', 'court');
    await submit('Enregistrer mon mot de passe');
    expect(alertText()).toBe('Le nouveau mot de passe doit avoir au moins 8 caractères.');
    await type('Nouveau mot de passe (8 caractères au moins)', 'mon code à moi');
    await type('Nouveau mot de passe, une seconde fois', 'mon code à moi');
    await submit('Enregistrer mon mot de passe');
    expect(sent.filter((s) => s.cmd === 'practitioner_choose_code')).toEqual([
      { cmd: 'practitioner_choose_code', args: { code: 'mon code à moi' } },
    ]);
    expect(host.querySelector('dialog')).toBeNull();
    expect(menuLabels()).not.toContain('Comptabilité');
  });
});

describe('SettingsPage', () => {
  it.each(['praticiens', 'nimporte'])('a collaborateur with zuvi.settingsTab %j opens on the billing profile', async (tab) => {
    localStorage.setItem('zuvi.settingsTab', tab);
    answers.practitioner_state = () => ({ ok: { active: collaborateur } });
    await show(h(SettingsPage, { onRestored: noop }));
    const current = host.querySelector('nav[aria-label="Rubriques des réglages"] [aria-current=page]');
    expect(current!.textContent).toBe('Profil de facturation');
  });

  it('keeps the titulaire on a titulaire section stored earlier and stores a new choice', async () => {
    localStorage.setItem('zuvi.settingsTab', 'migration');
    answers.practitioner_state = () => ({ ok: { active: titulaire } });
    await show(h(SettingsPage, { onRestored: noop }));
    expect(host.querySelector('[aria-current=page]')!.textContent).toBe('Migration');
    await submit('Apparence');
    expect(localStorage.getItem('zuvi.settingsTab')).toBe('apparence');
    expect(host.querySelector('[role=radiogroup][aria-label="Gamme de couleurs"]')).not.toBeNull();
  });
});

describe('useInactivityLock', () => {
  function Probe(props: { onIdle: () => void }) {
    useInactivityLock(true, 75, props.onIdle);
    return null;
  }

  it('locks after 75 minutes without input; a movement at 74 minutes restarts the full 75', async () => {
    const onIdle = vi.fn();
    await show(h(Probe, { onIdle }));
    await settle(74 * 60_000);
    window.dispatchEvent(new Event('mousemove'));
    await settle(74 * 60_000);
    expect(onIdle).not.toHaveBeenCalled();
    await settle(60_000);
    expect(onIdle).toHaveBeenCalledTimes(1);
  });
});
