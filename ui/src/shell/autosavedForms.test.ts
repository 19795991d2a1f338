// @vitest-environment happy-dom
// Every form that saves as typed, in the whole page against a stand-in for
// the native channel that refuses one field as the native checks do: what is
// typed beside the refused field is stored whichever way the user goes (the
// lock, the inactivity lock, the menu, the window's close), and the refusal
// is said where the user sees it.
import { h } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSaves } from '../lib/pendingSaves';
import { click, control, failure, settle, setUp, show, tearDown, type, type Harness, type Reply } from '../screens/harness';
import { AppRoot, inactivityMinutes, loadShell } from './AppRoot';

let t: Harness;
// The shell's first import compiles every screen: done once here, so no one
// case carries that cost against its own time limit.
beforeAll(() => loadShell(), 120_000);
beforeEach(() => {
  t = setUp();
});
afterEach(() => tearDown(t));

const titulaire = {
  id: '00000000-0000-4000-a000-000000000001',
  display_name: 'Cabinet',
  role: 'titulaire',
  must_change_code: false,
  compta_scope: 'own',
  active: true,
};

/** One stored record: read whole, written whole unless `refuse` names what is wrong with the input. */
function record<R extends object>(initial: R, refuse: (input: Record<string, unknown>) => string | null, store?: (input: Record<string, unknown>, current: R) => R) {
  const r = { current: initial };
  const get = (): Reply => ({ ok: r.current });
  const set = (args: Record<string, unknown>): Reply => {
    const input = args.input as Record<string, unknown>;
    const refused = refuse(input);
    if (refused) return failure(refused);
    r.current = store ? store(input, r.current) : { ...r.current, ...input };
    return { ok: r.current };
  };
  return { r, get, set };
}

const percentBp = (text: unknown) => Math.round(Number(String(text).replace(',', '.')) * 100);

function menuEntry(label: string): HTMLButtonElement {
  const entry = [...t.host.querySelectorAll<HTMLButtonElement>('nav .menu-item')].find(
    (b) => b.querySelector('.menu-label')?.textContent === label,
  );
  if (!entry) throw new Error(`no menu entry ${label}`);
  return entry;
}

async function openMenu(label: string) {
  act(() => menuEntry(label).click());
  await settle();
}

async function openSettings(section: string) {
  await openMenu('Réglages');
  const entry = [...t.host.querySelectorAll<HTMLButtonElement>('.settings-item')].find((b) => b.textContent?.trim() === section);
  if (!entry) throw new Error(`no section ${section}`);
  act(() => entry.click());
  await settle();
}

interface FormCase {
  /** The form's title in what is said. */
  form: string;
  /** Installs the stand-in and returns what it stores of the refused field and of the one typed beside it. */
  world: () => () => [refused: unknown, typed: unknown];
  open: () => Promise<void>;
  refused: [label: string, value: string];
  typed: [label: string, value: string];
  /** The native refusal of the refused value. */
  message: string;
  /** What the stand-in holds of both fields at the end: the refused one as it was, the other as typed. */
  expected: [unknown, unknown];
}

const longSubject = 'Votre facture '.repeat(16).slice(0, 216);

const forms: FormCase[] = [
  {
    form: 'Profil du patient',
    world: () => {
      const patient = record(
        { id: 'p1', first_name: 'Jeanne', last_name: 'Martin', weight_kg: '62.5', profession: null as string | null },
        (input) => (Number(input.weight_kg) > 500 ? 'Champ « Poids » : valeur invraisemblable (entre 1 et 500).' : null),
        (input, current) => ({ ...current, ...(input as object), profession: (input.profession as string) || null }),
      );
      t.answers.patient_list = () => ({
        ok: [{ id: 'p1', first_name: 'Jeanne', last_name: 'Martin', date_of_birth: null, sex: null, city: null, consultation_count: 0, last_consultation_date: null }],
      });
      t.answers.patient_get = patient.get;
      t.answers.patient_update = patient.set;
      t.answers.consultation_list = () => ({ ok: [] });
      t.answers.invoice_list = () => ({ ok: [] });
      return () => [patient.r.current.weight_kg, patient.r.current.profession];
    },
    open: async () => {
      act(() => t.host.querySelector<HTMLButtonElement>('.patient-row')!.click());
      await settle();
      await click(t, 'Modifier le profil');
      await settle(10);
    },
    refused: ['Poids (kg)', '600'],
    typed: ['Profession', 'Boulangère'],
    message: 'Champ « Poids » : valeur invraisemblable (entre 1 et 500).',
    expected: ['62.5', 'Boulangère'],
  },
  {
    form: 'Profil de facturation',
    world: () => {
      const profile = record({ practitioner_name: 'Martin', city: 'Paris', siret: '' }, (input) =>
        /^(\d{14})?$/.test(String(input.siret ?? '')) ? null : 'Champ « SIRET » : 14 chiffres attendus.',
      );
      t.answers.billing_profile_get = profile.get;
      t.answers.billing_profile_set = profile.set;
      return () => [profile.r.current.siret, profile.r.current.city];
    },
    open: () => openSettings('Profil de facturation'),
    refused: ['SIRET', '123'],
    typed: ['Ville', 'Lyon'],
    message: 'Champ « SIRET » : 14 chiffres attendus.',
    expected: ['', 'Lyon'],
  },
  {
    form: 'Message de la facture',
    world: () => {
      const mail = record({ mode: 'outlook', subject: 'Votre facture', body: 'Bonjour' }, (input) =>
        String(input.subject).length > 200 ? 'Champ « Objet du message » : 200 caractères au plus.' : null,
      );
      t.answers.mail_settings_get = mail.get;
      t.answers.mail_settings_set = mail.set;
      t.answers.smtp_settings_get = () => ({ ok: { host: 'smtp.exemple.fr', port: 587, security: 'starttls', username: '', from_name: '', password_set: false } });
      t.answers.mail_advice_get = () => ({ ok: { enabled: false, body: 'Conseils' } });
      return () => [mail.r.current.subject, mail.r.current.body];
    },
    open: () => openSettings('E-mail'),
    refused: ['Objet du message', longSubject],
    typed: ['Texte du message', 'Bonjour {prenom_patient}, voici votre facture.'],
    message: 'Champ « Objet du message » : 200 caractères au plus.',
    expected: ['Votre facture', 'Bonjour {prenom_patient}, voici votre facture.'],
  },
  {
    form: "Mode d'envoi",
    world: () => {
      const account = record(
        { host: 'smtp.exemple.fr', port: 587, security: 'starttls', username: '', from_name: '', password_set: false },
        (input) => {
          const port = Number(input.port);
          return Number.isInteger(port) && port >= 1 && port <= 65535 ? null : 'Champ « Port » : entre 1 et 65535 (587 ou 465 le plus souvent).';
        },
        (input, current) => ({ ...current, host: String(input.host), port: Number(input.port), security: String(input.security), username: String(input.username), from_name: String(input.from_name) }),
      );
      t.answers.mail_settings_get = () => ({ ok: { mode: 'smtp', subject: 'Votre facture', body: 'Bonjour' } });
      t.answers.mail_advice_get = () => ({ ok: { enabled: false, body: 'Conseils' } });
      t.answers.smtp_settings_get = account.get;
      t.answers.smtp_settings_set = account.set;
      return () => [account.r.current.port, account.r.current.username];
    },
    open: () => openSettings('E-mail'),
    refused: ['Port', '70000'],
    typed: ['Votre adresse e-mail', 'cabinet@exemple.fr'],
    message: 'Champ « Port » : entre 1 et 65535 (587 ou 465 le plus souvent).',
    expected: [587, 'cabinet@exemple.fr'],
  },
  {
    form: 'Rappels aux patients',
    world: () => {
      const reminders = record({ enabled: true, days: 2, subject: 'Rappel de votre rendez-vous', body: 'Bonjour' }, (input) =>
        String(input.subject).trim() === '' ? 'Champ « Objet du rappel » : obligatoire.' : null,
      );
      t.answers.reminder_settings_get = reminders.get;
      t.answers.reminder_settings_set = reminders.set;
      t.answers.appointment_type_list = () => ({ ok: [] });
      return () => [reminders.r.current.subject, reminders.r.current.body];
    },
    open: () => openSettings('Agenda et rappels'),
    refused: ['Objet du rappel', ''],
    typed: ['Texte du rappel', 'Bonjour {prenom_patient}, à demain.'],
    message: 'Champ « Objet du rappel » : obligatoire.',
    expected: ['Rappel de votre rendez-vous', 'Bonjour {prenom_patient}, à demain.'],
  },
  {
    form: 'Suivi de consultation',
    world: () => {
      localStorage.setItem('zuvi.followUp', '1');
      t.answers.followups_due = () => ({ ok: [] });
      const followUp = record({ subject: 'Des nouvelles', body: 'Bonjour' }, (input) =>
        String(input.subject).trim() === '' ? 'Champ « Objet du message de suivi » : obligatoire.' : null,
      );
      t.answers.followup_mail_get = followUp.get;
      t.answers.followup_mail_set = followUp.set;
      return () => [followUp.r.current.subject, followUp.r.current.body];
    },
    open: () => openSettings('Consultations'),
    refused: ['Objet du message de suivi', ''],
    typed: ['Texte du message de suivi', 'Bonjour, comment allez-vous ?'],
    message: 'Champ « Objet du message de suivi » : obligatoire.',
    expected: ['Des nouvelles', 'Bonjour, comment allez-vous ?'],
  },
  {
    form: 'Fiscalité des redevances',
    world: () => {
      const vat = record({ franchise: 'oui', vat_rate_bp: 2000, threshold_base_cents: 3770000, threshold_major_cents: 4150000 }, (input) =>
        Number(input.vat_rate_bp) > 3000 ? 'Champ « Taux de TVA » : entre 0 et 30 %.' : null,
      );
      t.answers.fees_vat_get = vat.get;
      t.answers.fees_vat_set = vat.set;
      t.answers.fees_generate = () => ({ ok: null });
      t.answers.fees_statements = () => ({ ok: [] });
      t.answers.fees_franchise = () => ({
        ok: { year: 2026, redevances_ht_cents: 0, exempt_cents: 0, threshold_base_cents: 3770000, threshold_major_cents: 4150000, level: 'sous_seuil', franchise: 'oui' },
      });
      t.answers.practitioner_list = () => ({ ok: [titulaire] });
      t.answers.fees_relations = () => ({ ok: [] });
      return () => [vat.r.current.vat_rate_bp, vat.r.current.threshold_base_cents];
    },
    open: () => openSettings('Rempla & Collab'),
    refused: ['Taux de TVA (%)', '45'],
    typed: ['Seuil de base (€ HT)', '38000'],
    message: 'Champ « Taux de TVA » : entre 0 et 30 %.',
    expected: [2000, 3800000],
  },
  {
    form: 'Comptabilité : vos régimes',
    world: () => {
      const params = record(
        {
          regime: 'micro',
          fiscal_regime: 'micro_bnc',
          social_regime: 'classique',
          abattement_bp: 3400,
          cotisations_bp: 2320,
          cfp_bp: 20,
          plafond_cents: 7770000,
          min_abattement_cents: 30500,
          immo_threshold_cents: 50000,
          micro_period: 'quarterly',
        },
        (input) => (percentBp(input.abattement) > 10000 ? 'Champ « Abattement » : le pourcentage ne peut pas dépasser 100.' : null),
        (input, current) => ({
          ...current,
          abattement_bp: percentBp(input.abattement),
          plafond_cents: Number(String(input.plafond).replace(/\s/g, '')) * 100,
        }),
      );
      t.answers.accounting_params_get = params.get;
      t.answers.accounting_params_set = params.set;
      return () => [params.r.current.abattement_bp, params.r.current.plafond_cents];
    },
    open: () => openSettings('Comptabilité'),
    refused: ['Abattement forfaitaire (%)', '150'],
    typed: ['Plafond de recettes du micro-BNC (€)', '80000'],
    message: 'Champ « Abattement » : le pourcentage ne peut pas dépasser 100.',
    expected: [3400, 8000000],
  },
];

/** The open store's shell, a lock that works, and the form's own stand-in (`world`); then `open` leads to the form. */
async function openShell<T>(world: () => T, open: () => Promise<void>): Promise<T> {
  t.answers.practitioner_state = () => ({ ok: { active: titulaire, closing_soon: [] } });
  t.answers.reminder_due = () => ({ ok: [] });
  t.answers.patient_list = () => ({ ok: [] });
  let unlocked = true;
  t.answers.vault_lock = () => {
    unlocked = false;
    return { ok: null };
  };
  t.answers.vault_unlock = () => {
    unlocked = true;
    return { ok: null };
  };
  t.answers.vault_status = () => ({ ok: { state: unlocked ? 'unlocked' : 'locked', lockoutSecs: 0 } });
  const held = world();
  t.answers.reminder_settings_get ??= () => ({ ok: { enabled: true, days: 2, subject: 'Rappel', body: 'Bonjour' } });
  await loadShell();
  await show(t, h(AppRoot, { first: { phase: 'unlocked', lockoutSecs: 0, error: '' } }));
  await open();
  return held;
}

const noticeText = () => t.host.querySelector('.notice-warning[role=alert]')?.textContent ?? '';

async function unlock() {
  await type(t, "Code d'ouverture", 'Bleu-Cobalt-42');
  await click(t, 'Ouvrir');
  await vi.dynamicImportSettled();
  await settle();
}

/** The ways the user leaves a form; each checks that the refusal is said where the user will see it. */
const ways: Array<[string, (form: FormCase) => Promise<void>]> = [
  [
    'the lock',
    async (form) => {
      await click(t, 'Verrouiller maintenant');
      await settle(100);
      expect(t.host.querySelector('h1')?.textContent).toBe('Talvero Zuvi');
      await unlock();
      expect(noticeText()).toContain('Au verrouillage');
      expect(noticeText()).toContain(`« ${form.form} » : ${form.message}`);
    },
  ],
  [
    'the inactivity lock',
    async (form) => {
      await settle(inactivityMinutes * 60_000);
      expect(t.sent.some((s) => s.cmd === 'vault_lock')).toBe(true);
      await unlock();
      expect(noticeText()).toContain(`« ${form.form} » : ${form.message}`);
    },
  ],
  [
    'the menu at once',
    async (form) => {
      await openMenu('Manuel');
      expect(t.host.querySelector('h1')?.textContent).toBe('Manuel');
      // The refusal comes once the form is gone: the next screen says it.
      await settle(1000);
      expect(noticeText()).toContain('En quittant le formulaire');
      expect(noticeText()).toContain(`« ${form.form} » : ${form.message} Cette valeur n'a pas été enregistrée ; le reste l'a été.`);
    },
  ],
  [
    'the menu once the refusal is shown',
    async (form) => {
      await settle(1000);
      await openMenu('Manuel');
      const dialog = t.host.querySelector('dialog');
      expect(dialog?.getAttribute('aria-label')).toBe('Quitter sans enregistrer ?');
      expect(dialog?.textContent).toContain(`« ${form.form} » : ${form.message} Cette valeur n'est pas enregistrée ; le reste l'est.`);
      await click(t, 'Quitter sans enregistrer');
      expect(t.host.querySelector('dialog')).toBeNull();
      expect(t.host.querySelector('h1')?.textContent).toBe('Manuel');
    },
  ],
  [
    "the window's close",
    async () => {
      await act(async () => void (await flushSaves()));
    },
  ],
];

describe.each(forms)('$form', (form) => {
  it.each(ways)('keeps what is typed beside a refused field through %s', async (_, leave) => {
    const held = await openShell(form.world, form.open);
    // Typed within the save's delay: the first save already holds the refused value.
    await type(t, form.refused[0], form.refused[1]);
    await type(t, form.typed[0], form.typed[1]);
    await leave(form);
    await settle(1000);
    expect(held()).toEqual(form.expected);
  });

  it('shows the refusal beside the field it names, and the form as typed', async () => {
    const held = await openShell(form.world, form.open);
    await type(t, form.refused[0], form.refused[1]);
    await type(t, form.typed[0], form.typed[1]);
    await settle(1000);
    const field = control(t, form.refused[0]);
    expect(field.getAttribute('aria-invalid')).toBe('true');
    expect(document.getElementById(field.getAttribute('aria-describedby')!)?.textContent).toBe(form.message);
    expect(field.value).toBe(form.refused[1]);
    expect(control(t, form.typed[0]).value).toBe(form.typed[1]);
    expect(held()).toEqual(form.expected);
  });
});

/** Whether the user can type into `el`: neither it nor its fieldset is disabled. */
const editable = (el: HTMLInputElement) => !el.disabled && !el.closest('fieldset')?.disabled;

describe.each(forms.filter((f) => f.form !== 'Profil du patient'))('$form as it is read', (form) => {
  it('never draws what is stored over what was typed', async () => {
    const release: Array<() => void> = [];
    let holding = true;
    const held = await openShell(form.world, async () => {
      // From here on every read of a stored record waits, until the form is drawn whole.
      for (const [cmd, answer] of Object.entries(t.answers)) {
        if (!cmd.endsWith('_get')) continue;
        t.answers[cmd] = (args) =>
          holding ? new Promise<Reply>((resolve) => release.push(() => resolve(answer(args) as Reply))) : answer(args);
      }
      await form.open();
    });
    const shown = () => [...t.host.querySelectorAll('label')].some((l) => l.textContent?.replace(/ \*$/, '').trim() === form.typed[0]);
    // The reads answered one at a time, in the order they were sent, the
    // field typed into whenever it takes typing.
    let typed = false;
    for (const answer of release) {
      if (shown() && editable(control(t, form.typed[0]))) {
        await type(t, form.typed[0], form.typed[1]);
        typed = true;
      }
      await act(async () => answer());
      await settle(10);
    }
    holding = false;
    if (!typed) await type(t, form.typed[0], form.typed[1]);
    expect(control(t, form.typed[0]).value).toBe(form.typed[1]);
    await settle(1000);
    expect(held()[1]).toEqual(form.expected[1]);
  });
});

/** The accounting screen's reads, its regime chosen. */
function accountingWorld() {
  t.answers.accounting_params_get = () => ({
    ok: { regime: 'micro', fiscal_regime: 'micro_bnc', social_regime: 'micro_social', abattement_bp: 3400, cotisations_bp: 2320, cfp_bp: 20, plafond_cents: 7770000, min_abattement_cents: 30500, immo_threshold_cents: 50000, micro_period: 'quarterly' },
  });
  t.answers.accounting_report = () => ({ ok: { year: 2026 } });
  t.answers.accounting_micro_dues = () => ({ ok: [] });
}

/** The forms saved by their button: each opened from its screen, and the field filled in it. */
const drafts: Array<{ form: string; world: () => void; open: () => Promise<void>; field: [string, string] }> = [
  {
    form: 'Nouveau contact',
    world: () => {
      t.answers.contact_list = () => ({ ok: [] });
    },
    open: async () => {
      await openMenu('Carnet');
      await click(t, 'Nouveau contact');
    },
    field: ['Nom', 'Dr Alice Martin'],
  },
  {
    form: 'Nouveau modèle',
    world: () => {
      t.answers.template_list = () => ({ ok: [] });
    },
    open: async () => {
      await openMenu('Modèles');
      await click(t, 'Nouveau modèle');
    },
    field: ['Raccourci', 'lomb'],
  },
  {
    form: 'Ajouter une charge fixe',
    world: () => {
      accountingWorld();
      t.answers.recurring_list = () => ({ ok: [] });
    },
    open: async () => {
      await openMenu('Comptabilité');
      await click(t, 'Charges fixes');
    },
    field: ['Libellé', 'Loyer du cabinet'],
  },
  {
    form: 'Ajouter un frais',
    world: () => {
      accountingWorld();
      t.answers.expense_list = () => ({ ok: [] });
    },
    open: async () => {
      await openMenu('Comptabilité');
      await click(t, 'Frais');
    },
    field: ['Libellé', 'Ramettes de papier'],
  },
  {
    form: 'Ajouter une recette',
    world: () => {
      accountingWorld();
      t.answers.expense_list = () => ({ ok: [] });
      t.answers.external_receipt_list = () => ({ ok: [] });
    },
    open: async () => {
      await openMenu('Comptabilité');
      await click(t, 'Recettes et remboursements');
    },
    field: ['Cabinet ou titulaire', 'Cabinet Dupont'],
  },
  {
    form: 'Nouvelle facture',
    world: () => {
      t.answers.patient_list = () => ({
        ok: [{ id: 'p1', first_name: 'Jeanne', last_name: 'Martin', date_of_birth: null, sex: null, city: null, consultation_count: 0, last_consultation_date: null }],
      });
      t.answers.patient_get = () => ({ ok: { id: 'p1', first_name: 'Jeanne', last_name: 'Martin' } });
      t.answers.consultation_list = () => ({ ok: [] });
      t.answers.invoice_list = () => ({ ok: [] });
    },
    open: async () => {
      act(() => t.host.querySelector<HTMLButtonElement>('.patient-row')!.click());
      await settle();
      await click(t, 'Nouvelle facture');
    },
    field: ['Acte', 'Consultation'],
  },
  {
    form: 'Nouveau praticien',
    world: () => {
      t.answers.practitioner_list = () => ({ ok: [titulaire] });
      t.answers.fees_relations = () => ({ ok: [] });
    },
    open: async () => {
      await openSettings('Rempla & Collab');
      await click(t, 'Ajouter un praticien');
    },
    field: ['Prénom', 'Léa'],
  },
];

describe.each(drafts)('$form, filled and not saved', (draft) => {
  const shell = () => openShell(draft.world, draft.open);

  it('the menu asks first, and staying keeps it as filled', async () => {
    await shell();
    await type(t, draft.field[0], draft.field[1]);
    await openMenu('Manuel');
    const dialog = t.host.querySelector('dialog');
    expect(dialog?.getAttribute('aria-label')).toBe('Quitter sans enregistrer ?');
    expect(dialog?.textContent).toContain(`« ${draft.form} » est rempli mais pas encore enregistré.`);
    await click(t, 'Rester');
    expect(t.host.querySelector('dialog')).toBeNull();
    expect(control(t, draft.field[0]).value).toBe(draft.field[1]);
  });

  it('a lock that drops it says so once the store is open again', async () => {
    await shell();
    await type(t, draft.field[0], draft.field[1]);
    await click(t, 'Verrouiller maintenant');
    await settle(100);
    await unlock();
    expect(noticeText()).toContain(`« ${draft.form} » était rempli mais pas encore enregistré : il n'a pas été gardé.`);
  });

  it('opened and left empty, the menu leaves at once', async () => {
    await shell();
    await openMenu('Manuel');
    expect(t.host.querySelector('dialog')).toBeNull();
    expect(t.host.querySelector('h1')?.textContent).toBe('Manuel');
  });
});
