// @vitest-environment happy-dom
// The reminders screen and the mail settings panels against a stand-in for
// the native channel: what each action sends, and what it shows after.
import { h as el, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FollowUpDue, ReminderDue } from '../../commands/types';
import { alertText, button, click, control, failure, hasButton, sentOf, settle, setUp, show, tearDown, type, type Harness } from '../harness';
import { InvoiceMailTextPanel } from './InvoiceMailTextPanel';
import { MailModePanel } from './MailModePanel';
import { NotificationsScreen, type NoticeReads } from './NotificationsScreen';
import { ReminderSettingsPanel } from './ReminderSettingsPanel';

let h: Harness;
beforeEach(() => {
  h = setUp();
});
afterEach(() => tearDown(h));

const statusText = (h: Harness) => [...h.host.querySelectorAll('[role=status]')].map((s) => s.textContent).join(' | ');

function reminder(id: string, name: string, email: string | null, days_until = 1): ReminderDue {
  return {
    id,
    patient_id: `p-${id}`,
    patient_name: name,
    email,
    date: '2026-11-19',
    start_time: '09:30',
    type_name: 'Suivi',
    days_until,
  };
}

function followUp(id: string, name: string, patch: Partial<FollowUpDue> = {}): FollowUpDue {
  return {
    consultation_id: id,
    patient_id: `p-${id}`,
    patient_name: name,
    email: `${id}@exemple.fr`,
    phone: '06 12 34 56 78',
    done: false,
    done_at: null,
    consultation_date: '2026-11-02',
    follow_up_date: '2026-11-20',
    reason: 'Lombalgie',
    days_until: 2,
    ...patch,
  };
}

const reminderSettings = (days = 2, enabled = true) => ({ enabled, days, subject: 'Rappel', body: 'Bonjour' });

/** A native side that keeps the reminders due and takes off those sent or marked. */
function reminderWorld(list: ReminderDue[], mode = 'smtp') {
  let due = [...list];
  h.answers.reminder_due = () => ({ ok: due });
  h.answers.reminder_settings_get = () => ({ ok: reminderSettings() });
  h.answers.mail_settings_get = () => ({ ok: { mode, subject: 'Facture', body: 'Bonjour' } });
  const take = (id: unknown) => {
    due = due.filter((r) => r.id !== id);
  };
  h.answers.reminder_send = (args) => {
    take(args.appointmentId);
    return { ok: mode === 'smtp' ? 'smtp' : 'mailto' };
  };
  h.answers.reminder_mark_done = (args) => {
    take(args.appointmentId);
    return { ok: null };
  };
}

async function openScreen() {
  const props = { onOpenPatient: vi.fn(), onRead: vi.fn<(reads: NoticeReads) => void>() };
  await show(h, el(NotificationsScreen, props));
  return props;
}

describe('NotificationsScreen reminders', () => {
  it('sends all the reminders that have an address after confirmation, one after the other', async () => {
    reminderWorld([reminder('a', 'Jeanne Martin', 'j@x.fr'), reminder('b', 'Paul Durand', null), reminder('c', 'Léa Petit', 'l@x.fr', 3)]);
    const props = await openScreen();
    expect(h.host.querySelector('h1')!.textContent).toBe('Rappels de rendez-vous');
    expect(h.host.textContent).toContain('Patients à prévenir pour les rendez-vous des 2 prochains jours.');
    expect(h.host.textContent).toContain("19 novembre 2026 à 09:30 · Suivi · pas d'adresse e-mail dans le dossier");
    const sendButtons = () => [...h.host.querySelectorAll('li button')].filter((b) => b.textContent === 'Envoyer le rappel') as HTMLButtonElement[];
    expect(sendButtons().map((b) => b.disabled)).toEqual([false, true, false]);

    await click(h, 'Envoyer les 2 rappels');
    expect(sentOf(h, 'reminder_send')).toEqual([]);
    await click(h, 'Confirmer : envoyer 2 e-mails');
    expect(sentOf(h, 'reminder_send').map((s) => s.args.appointmentId)).toEqual(['a', 'c']);
    expect(statusText(h)).toContain('2 rappels envoyés.');
    // The menu counts from the lists read after the sends.
    expect((await props.onRead.mock.lastCall![0].reminders).map((r) => r.id)).toEqual(['b']);
    // Only the one without an address is left: no send all for a single row, and none here.
    expect(h.host.querySelectorAll('li')).toHaveLength(1);
    expect(hasButton(h, 'Envoyer les 1 rappels')).toBe(false);
  });

  it('stops a send all at the first failure and counts those already gone', async () => {
    reminderWorld(['a', 'b', 'c', 'd'].map((id) => reminder(id, `Patient ${id}`, `${id}@x.fr`)));
    const send = h.answers.reminder_send;
    h.answers.reminder_send = (args) =>
      args.appointmentId === 'c' ? failure("L'e-mail n'a pas été envoyé : serveur injoignable.") : send(args);
    await openScreen();
    await click(h, 'Envoyer les 4 rappels');
    await click(h, 'Confirmer : envoyer 4 e-mails');
    expect(sentOf(h, 'reminder_send').map((s) => s.args.appointmentId)).toEqual(['a', 'b', 'c']);
    expect(alertText(h)).toBe("L'e-mail n'a pas été envoyé : serveur injoignable. (2 déjà envoyés.)");
    expect(h.host.querySelectorAll('li')).toHaveLength(2);
    expect(hasButton(h, 'Envoyer les 2 rappels')).toBe(true);
  });

  it('a first failure shows only its message; cancelling disarms', async () => {
    reminderWorld([reminder('a', 'A', 'a@x.fr'), reminder('b', 'B', 'b@x.fr')]);
    h.answers.reminder_send = () => failure('Les rappels aux patients sont désactivés (Réglages, Rappels aux patients).');
    await openScreen();
    await click(h, 'Envoyer les 2 rappels');
    await click(h, 'Annuler');
    expect(hasButton(h, 'Envoyer les 2 rappels')).toBe(true);
    await click(h, 'Envoyer les 2 rappels');
    await click(h, 'Confirmer : envoyer 2 e-mails');
    expect(alertText(h)).toBe('Les rappels aux patients sont désactivés (Réglages, Rappels aux patients).');
  });

  it('prepares one reminder in the mail program, and marks another as told without sending', async () => {
    reminderWorld([reminder('a', 'Jeanne Martin', 'j@x.fr', 0), reminder('b', 'Paul Durand', 'p@x.fr', 2)], 'auto');
    const props = await openScreen();
    expect(hasButton(h, 'Envoyer les 2 rappels')).toBe(false);
    const badges = [...h.host.querySelectorAll('.status-badge')].map((b) => [b.textContent, b.className]);
    expect(badges).toEqual([
      ["Aujourd'hui", 'status-badge tone-warn'],
      ['Dans 2 jours', 'status-badge tone-neutral'],
    ]);
    act(() => (h.host.querySelector('li button.btn') as HTMLButtonElement).click());
    await settle();
    expect(statusText(h)).toContain('Le rappel de Jeanne Martin est ouvert dans votre messagerie : relisez-le puis envoyez-le.');
    await click(h, 'Déjà prévenu');
    expect(sentOf(h, 'reminder_mark_done')[0].args).toEqual({ appointmentId: 'b' });
    // Read when shown, then after each of the two changes.
    expect(props.onRead).toHaveBeenCalledTimes(3);
    expect(await props.onRead.mock.lastCall![0].reminders).toEqual([]);
    expect(h.host.textContent).toContain('Aucun rappel à envoyer');
    expect(h.host.textContent).toContain(
      'Aucun rendez-vous à venir dans les 2 prochains jours, ou tous les patients ont déjà été prévenus.',
    );
  });

  it('draws at first the reminders a window shows, not a page of short rows', async () => {
    reminderWorld(Array.from({ length: 60 }, (_, i) => reminder(`r${i}`, `Patient ${i}`, null)));
    await openScreen();
    const rows = h.host.querySelectorAll('ul[aria-label="Rappels à envoyer"] > li');
    // A row is at least 66 px tall: these fill the window, and no more.
    expect(rows.length * 66).toBeGreaterThanOrEqual(window.innerHeight);
    expect(rows.length).toBeLessThan(20);
    expect(rows[0].getAttribute('aria-setsize')).toBe('60');
  });

  it('opens the patient file from the name', async () => {
    reminderWorld([reminder('a', 'Jeanne Martin', 'j@x.fr')]);
    const props = await openScreen();
    await click(h, 'Jeanne Martin');
    expect(props.onOpenPatient).toHaveBeenCalledWith('p-a');
  });

  it('shows a failed load and nothing else', async () => {
    reminderWorld([reminder('a', 'A', 'a@x.fr')]);
    h.answers.reminder_settings_get = () => failure('Coffre verrouillé.', 'locked');
    await openScreen();
    expect(alertText(h)).toBe('Coffre verrouillé.');
    expect(h.host.querySelectorAll('li')).toHaveLength(0);
  });
});

describe('NotificationsScreen follow-ups', () => {
  function followUpWorld(list: FollowUpDue[]) {
    reminderWorld([]);
    localStorage.setItem('zuvi.followUp', '1');
    let rows = [...list];
    h.answers.followups_due = () => ({ ok: rows });
    const mark = (id: unknown, done: boolean) => {
      rows = rows.map((f) => (f.consultation_id === id ? { ...f, done, done_at: done ? '2026-11-18 10:00:00' : null } : f));
    };
    h.answers.followup_mark_done = (args) => {
      mark(args.consultationId, args.done as boolean);
      return { ok: null };
    };
    // A follow-up handed over is marked done by the native side.
    h.answers.followup_send = (args) => {
      mark(args.consultationId, true);
      return { ok: 'smtp' };
    };
  }

  it('lists to-do and done follow-ups on two tabs and moves a row when its box changes', async () => {
    followUpWorld([
      followUp('c1', 'Jeanne Martin', { days_until: -3 }),
      followUp('c2', 'Paul Durand', { email: null, phone: null, reason: null }),
      followUp('c3', 'Léa Petit', { done: true, done_at: '2026-11-10 09:00:00' }),
    ]);
    await openScreen();
    expect(h.host.querySelector('h1')!.textContent).toBe('Notifications');
    const radios = () => [...h.host.querySelectorAll('[role=radio]')].map((r) => [r.textContent, r.getAttribute('aria-checked')]);
    expect(radios()).toEqual([
      ['À faire (2)', 'true'],
      ['Faits (1)', 'false'],
    ]);
    expect(h.host.textContent).toContain('En retard de 3 jours');
    expect(h.host.querySelector('a[href="tel:0612345678"]')!.textContent).toBe('06 12 34 56 78');
    expect(h.host.textContent).toContain("pas de téléphone · pas d'adresse e-mail");
    const ask = [...h.host.querySelectorAll('button')].filter((b) => b.textContent === 'Demander des nouvelles') as HTMLButtonElement[];
    expect(ask.map((b) => [b.disabled, b.title])).toEqual([
      [false, ''],
      [true, "Pas d'adresse e-mail dans le dossier"],
    ]);

    const box = h.host.querySelector('input[aria-label="Suivi de Jeanne Martin fait"]') as HTMLInputElement;
    act(() => box.click());
    await settle();
    expect(sentOf(h, 'followup_mark_done')[0].args).toEqual({ consultationId: 'c1', done: true });
    expect(radios()).toEqual([
      ['À faire (1)', 'true'],
      ['Faits (2)', 'false'],
    ]);
    await click(h, 'Faits (2)');
    // Latest mark first.
    expect([...h.host.querySelectorAll('.notice-name')].map((n) => n.textContent)).toEqual(['Jeanne Martin', 'Léa Petit']);
    expect(h.host.querySelectorAll('li.is-done')).toHaveLength(2);
  });

  it('sends a follow-up message, which moves it to the done tab', async () => {
    followUpWorld([followUp('c1', 'Jeanne Martin')]);
    await openScreen();
    await click(h, 'Demander des nouvelles');
    expect(sentOf(h, 'followup_send')[0].args).toEqual({ consultationId: 'c1' });
    expect(statusText(h)).toContain('Message de suivi envoyé à Jeanne Martin.');
    expect(h.host.textContent).toContain('Aucun suivi à planifier.');
  });

  it('asks its four reads at once as it is drawn: the follow-ups do not wait for the others', () => {
    followUpWorld([followUp('c1', 'Jeanne Martin')]);
    // Drawn outside act: nothing has answered and what waits for the paint has not run.
    render(el(NotificationsScreen, { onOpenPatient: vi.fn(), onRead: vi.fn() }), h.host);
    expect(h.sent.map((s) => s.cmd).sort()).toEqual(['followups_due', 'mail_settings_get', 'reminder_due', 'reminder_settings_get']);
  });

  it('shows no follow-up section while the switch is off', async () => {
    followUpWorld([followUp('c1', 'Jeanne Martin')]);
    localStorage.setItem('zuvi.followUp', '0');
    await openScreen();
    expect(h.host.querySelector('h1')!.textContent).toBe('Rappels de rendez-vous');
    expect(h.host.textContent).not.toContain('Suivis à planifier');
    expect(sentOf(h, 'followups_due')).toEqual([]);
  });
});

describe('MailModePanel', () => {
  const account = { host: 'smtp.gmail.com', port: 587, security: 'starttls', username: 'cabinet@gmail.com', from_name: '', password_set: true };

  function mailWorld(mode = 'smtp', stored = account) {
    let settings = { mode, subject: 'Objet', body: 'Texte' };
    let smtp = { ...stored };
    h.answers.mail_settings_get = () => ({ ok: settings });
    h.answers.mail_settings_set = (args) => {
      settings = args.input as typeof settings;
      return { ok: settings };
    };
    h.answers.smtp_settings_get = () => ({ ok: smtp });
    h.answers.smtp_settings_set = (args) => {
      const input = args.input as Record<string, unknown>;
      smtp = {
        host: String(input.host),
        port: Number(input.port),
        security: String(input.security),
        username: String(input.username),
        from_name: String(input.from_name),
        password_set: input.clear_password ? false : input.password ? true : smtp.password_set,
      };
      return { ok: smtp };
    };
    h.answers.mail_test = () => ({ ok: { used: settings.mode === 'smtp' ? 'smtp' : 'mailto', warnings: [] } });
  }

  const password = () => control(h, "Mot de passe « d'application »");

  it('fills server, port and security from the address, then saves the account 700 ms later without the password', async () => {
    mailWorld();
    await show(h, el(MailModePanel, { canEditAccount: true }));
    expect(control(h, 'Serveur d\'envoi').value).toBe('smtp.gmail.com');
    await type(h, 'Votre adresse e-mail', 'Dr.Martin@Orange.FR');
    expect(control(h, "Serveur d'envoi").value).toBe('smtp.orange.fr');
    expect(control(h, 'Port').value).toBe('465');
    expect(control<HTMLSelectElement>(h, 'Chiffrement').value).toBe('ssl');
    await type(h, 'Port', '2465');
    await type(h, 'Votre adresse e-mail', 'dr.martin@cabinet.fr');
    expect(control(h, 'Port').value).toBe('2465');
    expect(sentOf(h, 'smtp_settings_set')).toEqual([]);
    await settle(700);
    expect(sentOf(h, 'smtp_settings_set').map((s) => s.args.input)).toEqual([
      {
        host: 'smtp.orange.fr',
        port: '2465',
        security: 'ssl',
        username: 'dr.martin@cabinet.fr',
        password: null,
        clear_password: false,
        from_name: '',
      },
    ]);
    await settle(700);
    expect(sentOf(h, 'smtp_settings_set')).toHaveLength(1);
  });

  it('masks a stored password, keeps it when the field is left empty, saves a typed one and clears it on demand', async () => {
    mailWorld();
    await show(h, el(MailModePanel, { canEditAccount: true }));
    expect(password().value).toBe('\u2022'.repeat(12));
    act(() => {
      password().dispatchEvent(new FocusEvent('focus'));
    });
    await settle();
    expect(password().value).toBe('');
    act(() => {
      password().dispatchEvent(new FocusEvent('blur'));
    });
    await settle();
    expect(password().value).toBe('\u2022'.repeat(12));
    expect(sentOf(h, 'smtp_settings_set')).toEqual([]);

    act(() => {
      password().dispatchEvent(new FocusEvent('focus'));
    });
    await type(h, "Mot de passe « d'application »", 'abcd efgh ijkl mnop');
    act(() => {
      password().dispatchEvent(new FocusEvent('blur'));
    });
    await settle();
    expect(sentOf(h, 'smtp_settings_set')[0].args.input).toMatchObject({
      username: 'cabinet@gmail.com',
      password: 'abcd efgh ijkl mnop',
      clear_password: false,
    });
    expect(statusText(h)).toContain("Mot de passe d'application enregistré.");
    expect(password().value).toBe('\u2022'.repeat(12));

    await click(h, "Effacer le mot de passe d'application");
    expect(sentOf(h, 'smtp_settings_set')[1].args.input).toMatchObject({ password: null, clear_password: true });
    expect(statusText(h)).toContain("Mot de passe d'application effacé.");
    expect(hasButton(h, "Effacer le mot de passe d'application")).toBe(false);
    expect(password().value).toBe('');
  });

  it('changes the mode with the stored texts and reports the test by its channel', async () => {
    mailWorld('auto');
    await show(h, el(MailModePanel, { canEditAccount: true }));
    // Outlook does not exist on this desktop: the stored automatic mode is the default mail program.
    expect(h.host.textContent).toContain(
      "Mode actuel : votre messagerie par défaut. Choisissez l'une des deux options ci-dessus pour le remplacer.",
    );
    expect([...h.host.querySelectorAll('[role=radio]')].map((r) => r.getAttribute('aria-checked'))).toEqual(['false', 'false']);
    // Outlook does not exist on this desktop: the second card is the default mail program.
    expect(hasButton(h, 'Préparation dans Outlook')).toBe(false);
    await click(h, 'Préparation dans votre messagerie');
    expect(sentOf(h, 'mail_settings_set')[0].args).toEqual({ input: { mode: 'mailto', subject: 'Objet', body: 'Texte' } });
    await click(h, "Tester l'envoi");
    expect(statusText(h)).toContain("Un message d'essai s'est ouvert dans votre messagerie. Fermez-le sans l'envoyer.");
    await click(h, 'Préparation dans le logiciel');
    await click(h, "Tester l'envoi");
    expect(statusText(h)).toContain(
      "Un message d'essai a été envoyé à votre propre adresse : vérifiez votre boîte de réception.",
    );
  });

  it('keeps the mode when the change is refused', async () => {
    mailWorld('mailto');
    h.answers.mail_settings_set = () => failure('Champ « Mode d\'envoi » : valeur non permise.');
    await show(h, el(MailModePanel, { canEditAccount: true }));
    await click(h, 'Préparation dans le logiciel');
    expect(alertText(h)).toBe("Champ « Mode d'envoi » : valeur non permise.");
    expect(h.host.querySelector('[role=radio][aria-checked=true]')!.textContent).toBe('Préparation dans votre messagerie');
  });

  it('shows the shared account without fields to a practitioner who may not change it', async () => {
    mailWorld();
    await show(h, el(MailModePanel, { canEditAccount: false }));
    expect(h.host.textContent).toContain(
      "Le compte d'envoi est celui du cabinet (cabinet@gmail.com) : seul le titulaire peut le modifier.",
    );
    expect(h.host.querySelector('input[type=email]')).toBeNull();
  });
});

describe('ReminderSettingsPanel', () => {
  it('hides the delay and texts when off and saves the four values, the delay as a number', async () => {
    h.answers.reminder_settings_get = () => ({ ok: reminderSettings(10) });
    h.answers.reminder_settings_set = (args) => ({ ok: args.input });
    await show(h, el(ReminderSettingsPanel, {}));
    // A stored delay outside the list stays stored until another is chosen.
    expect(control<HTMLSelectElement>(h, "Me prévenir quand un patient n'est pas rappelé").value).not.toBe('2');
    const box = h.host.querySelector('input[type=checkbox]') as HTMLInputElement;
    act(() => box.click());
    await settle();
    expect(h.host.textContent).toContain('Rappels désactivés.');
    expect(() => control(h, 'Objet du rappel')).toThrow();
    await settle(700);
    expect(sentOf(h, 'reminder_settings_set')[0].args.input).toEqual({ enabled: false, days: 10, subject: 'Rappel', body: 'Bonjour' });
    act(() => box.click());
    await settle();
    expect(control(h, 'Objet du rappel').value).toBe('Rappel');
    const select = control<HTMLSelectElement>(h, "Me prévenir quand un patient n'est pas rappelé");
    act(() => {
      select.value = '7';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await settle(700);
    expect(sentOf(h, 'reminder_settings_set')[1].args.input).toEqual({ enabled: true, days: 7, subject: 'Rappel', body: 'Bonjour' });
  });

  it('shows a refusal and does not send the refused value again', async () => {
    h.answers.reminder_settings_get = () => ({ ok: reminderSettings() });
    h.answers.reminder_settings_set = () => failure('Champ « Objet du rappel » : obligatoire.');
    await show(h, el(ReminderSettingsPanel, {}));
    await type(h, 'Objet du rappel', '   ');
    await settle(700);
    expect(alertText(h)).toBe('Champ « Objet du rappel » : obligatoire.');
    expect(statusText(h)).toContain("L'enregistrement automatique a échoué");
    await settle(2000);
    expect(sentOf(h, 'reminder_settings_set')).toHaveLength(1);
  });
});

describe('InvoiceMailTextPanel', () => {
  function textWorld() {
    let settings = { mode: 'smtp', subject: 'Votre facture', body: 'Bonjour {prenom_patient},' };
    h.answers.mail_settings_get = () => ({ ok: settings });
    h.answers.mail_settings_set = (args) => {
      const input = args.input as typeof settings;
      settings = { ...input, subject: input.subject.trim(), body: input.body.trim() };
      return { ok: settings };
    };
    h.answers.mail_advice_get = () => ({ ok: { enabled: false, body: 'Conseils : {conseils}' } });
    h.answers.mail_advice_set = (args) => ({ ok: args.input });
  }

  it('saves the texts with the stored mode, once, and the advice switch with its text', async () => {
    textWorld();
    await show(h, el(InvoiceMailTextPanel, {}));
    await type(h, 'Objet du message', 'Facture {numero_facture} ');
    await settle(700);
    await settle(1400);
    expect(sentOf(h, 'mail_settings_set').map((s) => s.args.input)).toEqual([
      { mode: 'smtp', subject: 'Facture {numero_facture} ', body: 'Bonjour {prenom_patient},' },
    ]);
    expect(() => control(h, 'Message avec les conseils')).toThrow();
    act(() => (h.host.querySelector('input[type=checkbox]') as HTMLInputElement).click());
    await settle(700);
    expect(control(h, 'Message avec les conseils').value).toBe('Conseils : {conseils}');
    expect(sentOf(h, 'mail_advice_set')[0].args.input).toEqual({ enabled: true, body: 'Conseils : {conseils}' });
  });

  it('previews the latest invoice with the unknown placeholders, or says there is none', async () => {
    textWorld();
    let invoices: Array<{ id: string }> = [];
    h.answers.invoice_list = () => ({ ok: invoices });
    h.answers.mail_preview = () => ({
      ok: { to: '', subject: 'Facture 2026-000004', body: 'Bonjour Jeanne,\nÀ bientôt', warnings: ['prenom', 'date'] },
    });
    await show(h, el(InvoiceMailTextPanel, {}));
    await click(h, 'Aperçu avec ma dernière facture');
    expect(sentOf(h, 'invoice_list')[0].args).toEqual({ patientId: null, from: null, to: null });
    expect(h.host.textContent).toContain("Aucune facture pour l'instant : émettez-en une pour voir l'aperçu.");
    invoices = [{ id: 'f4' }, { id: 'f3' }];
    await click(h, 'Aperçu avec ma dernière facture');
    expect(sentOf(h, 'mail_preview')[0].args).toEqual({ invoiceId: 'f4' });
    const block = h.host.querySelector('[aria-label="Aperçu du message"]')!;
    expect(block.textContent).toContain('À : (vous saisirez le destinataire)');
    expect(block.textContent).toContain('Objet : Facture 2026-000004');
    expect(block.textContent).toContain('Variables inconnues : {prenom}, {date}');
    expect(h.host.textContent).not.toContain("Aucune facture pour l'instant");
    expect(button(h, 'Aperçu avec ma dernière facture').disabled).toBe(false);
  });
});
