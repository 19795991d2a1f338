// @vitest-environment happy-dom
// The invoice screens and settings against a stand-in for the native channel.
import { h as el, options, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Invoice } from '../../commands/types';
import { notADate } from '../../components/DateField';
import {
  alertText,
  chooseFileIn,
  button,
  click,
  control,
  failure,
  hasButton,
  sentOf,
  settle,
  setUp,
  show,
  tearDown,
  type,
  type Harness,
} from '../harness';
import { PatientFileScreen } from '../patients/PatientFileScreen';
import { InvoiceSettings } from './BillingSettings';
import { InvoiceCard } from './InvoiceCard';
import { InvoicesScreen } from './InvoicesScreen';
import { NewInvoiceForm } from './NewInvoiceForm';
import { StampPagePreview } from './StampPanel';

let h: Harness;
beforeEach(() => {
  h = setUp();
});
afterEach(() => tearDown(h));

const patientId = '11111111-2222-4333-8444-555555555555';

function invoice(n: number, patch: Partial<Invoice> = {}): Invoice {
  return {
    id: `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`,
    practitioner_id: '00000000-0000-4000-a000-000000000001',
    performed_by_id: null,
    year: 2026,
    seq: n,
    invoice_number: `2026-${String(n).padStart(6, '0')}`,
    patient_id: patientId,
    patient_name: 'Jeanne Martin',
    patient_address: null,
    consultation_id: null,
    issue_date: '2026-11-07',
    service_date: '2026-11-05',
    act_label: "Consultation d'ostéopathie",
    amount_cents: 6000,
    payment_method: 'cheque',
    notes: null,
    status: 'issued',
    cancelled_at: null,
    emailed_at: null,
    created_at: '2026-11-07 09:00:00',
    ...patch,
  };
}

/** Answers the reads that precede every PDF. */
function answerPdfReads() {
  h.answers.billing_profile_get = () => ({ ok: { practitioner_name: 'Martin', mentions: 'TVA non applicable' } });
  h.answers.billing_stamp_get = () => ({ ok: null });
  h.answers.invoice_layout_get = () => ({ ok: { show_payment_method: true, format: 'classique' } });
}

/** Waits for the PDF library to load and draw. */
async function drawn(cmd: string) {
  await vi.waitFor(
    async () => {
      await settle();
      expect(sentOf(h, cmd)).toHaveLength(1);
    },
    { timeout: 5000 },
  );
}

const pdfOf = (args: Record<string, unknown>) => Buffer.from(String(args.pdfBase64), 'base64').toString('latin1');

describe('InvoicesScreen', () => {
  it('shows 20 cards, then 20 more, then the last 5', async () => {
    h.answers.invoice_list = () => ({ ok: Array.from({ length: 45 }, (_, i) => invoice(45 - i)) });
    await show(h, el(InvoicesScreen, {}));
    expect(sentOf(h, 'invoice_list')[0].args).toEqual({ patientId: null, from: null, to: null });
    const cards = () => h.host.querySelectorAll('article').length;
    expect(cards()).toBe(20);
    await click(h, 'Afficher les 20 suivantes (il en reste 25) ▾');
    expect(cards()).toBe(40);
    await click(h, 'Afficher les 5 suivantes (il en reste 5) ▾');
    expect(cards()).toBe(45);
    expect(h.host.textContent).not.toContain('Afficher les');
  });

  it('asks for its list as it is drawn, ahead of the mail mode, not once the drawing is painted', () => {
    h.answers.invoice_list = () => ({ ok: [] });
    h.answers.mail_settings_get = () => ({ ok: { mode: 'auto', subject: '', body: '' } });
    // Drawn outside act: what waits for the paint has not run yet.
    render(el(InvoicesScreen, {}), h.host);
    expect(h.sent.map((s) => s.cmd)).toEqual(['invoice_list']);
  });

  it('draws the cards a window shows first, then the rest of the page and its button', async () => {
    h.answers.invoice_list = () => ({ ok: Array.from({ length: 45 }, (_, i) => invoice(45 - i)) });
    const cards = () => h.host.querySelectorAll('article').length;
    // What each drawing of the screen left in the document, as it was drawn.
    const drawings: Array<[number, boolean]> = [];
    const before = options.diffed;
    options.diffed = (vnode) => {
      if (vnode.type === InvoicesScreen) drawings.push([cards(), h.host.textContent!.includes('Afficher les')]);
      before?.(vnode);
    };
    try {
      await show(h, el(InvoicesScreen, {}));
    } finally {
      options.diffed = before;
    }
    const first = drawings.find(([n]) => n > 0)!;
    expect(first[0]).toBeGreaterThanOrEqual(Math.ceil(window.innerHeight / 120));
    expect(first[0]).toBeLessThan(20);
    expect(first[1]).toBe(false);
    expect(drawings.at(-1)).toEqual([20, true]);
  });

  it('asks the mail mode once for the page, however many cards it shows', async () => {
    h.answers.invoice_list = () => ({ ok: Array.from({ length: 45 }, (_, i) => invoice(45 - i)) });
    h.answers.mail_settings_get = () => ({ ok: { mode: 'smtp', subject: '', body: '' } });
    await show(h, el(InvoicesScreen, {}));
    await click(h, 'Afficher les 20 suivantes (il en reste 25) ▾');
    expect(h.host.querySelectorAll('article')).toHaveLength(40);
    expect(sentOf(h, 'mail_settings_get')).toHaveLength(1);
    // Every card reads the one answer: direct sending.
    expect([...h.host.querySelectorAll('button')].filter((b) => b.textContent === 'Envoyer')).toHaveLength(40);
  });

  it('says when there is no invoice and reports the export failure in its card', async () => {
    h.answers.invoice_list = () => ({ ok: [] });
    h.answers.invoices_export = () => failure('Champ « Du » : date invalide (attendu : AAAA-MM-JJ).');
    await show(h, el(InvoicesScreen, {}));
    expect(h.host.textContent).toContain("Aucune facture pour l'instant.");
    await type(h, 'Du', '2026-01-01');
    await click(h, 'Télécharger la liste (fichier Excel)');
    expect(sentOf(h, 'invoices_export')[0].args).toMatchObject({ from: '2026-01-01', withNames: false });
    expect(alertText(h)).toBe('Champ « Du » : date invalide (attendu : AAAA-MM-JJ).');
  });

  it('downloads the period as typed, and nothing while a date of it is no date', async () => {
    h.answers.invoice_list = () => ({ ok: [] });
    h.answers.invoices_export = () => ({ ok: 'factures.xlsx' });
    await show(h, el(InvoicesScreen, {}));
    await type(h, 'Au', '31/02/2026');
    await click(h, 'Télécharger la liste (fichier Excel)');
    expect(sentOf(h, 'invoices_export')).toEqual([]);
    expect(alertText(h)).toBe(notADate);
    await type(h, 'Au', '28022026');
    await click(h, 'Télécharger la liste (fichier Excel)');
    expect(sentOf(h, 'invoices_export')[0].args).toMatchObject({ to: '2026-02-28' });
  });
});

describe('InvoiceCard', () => {
  it('shows a cancelled invoice with its tag and without the cancel button', async () => {
    await show(h, el(InvoiceCard, { invoice: invoice(3, { status: 'cancelled' }), direct: false, onChanged: () => undefined }));
    expect(h.host.textContent).toContain('N° 2026-000003 · 7 novembre 2026 · Jeanne Martin · 60,00\u00a0€');
    expect(h.host.textContent).toContain('Annulée');
    expect(hasButton(h, 'Annuler la facture')).toBe(false);
    expect(hasButton(h, 'Télécharger le PDF')).toBe(true);
    expect(hasButton(h, "Préparer l'e-mail")).toBe(true);
  });

  it('cancels after confirmation and shows a refusal', async () => {
    const changed = vi.fn();
    let refuse = false;
    h.answers.invoice_cancel = () => (refuse ? failure('Cette facture est déjà annulée.') : { ok: invoice(1, { status: 'cancelled' }) });
    await show(h, el(InvoiceCard, { invoice: invoice(1), direct: false, onChanged: changed }));
    await click(h, 'Annuler la facture');
    expect(hasButton(h, 'Annuler la facture')).toBe(false);
    // The safe choice has the focus; Escape closes and gives the focus back.
    expect(document.activeElement).toBe(button(h, 'Non'));
    act(() => {
      button(h, 'Non').dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    });
    await settle();
    expect(document.activeElement).toBe(button(h, 'Annuler la facture'));
    await click(h, 'Annuler la facture');
    refuse = true;
    await click(h, "Confirmer l'annulation");
    expect(alertText(h)).toBe('Cette facture est déjà annulée.');
    expect(changed).not.toHaveBeenCalled();
    refuse = false;
    await click(h, "Confirmer l'annulation");
    expect(sentOf(h, 'invoice_cancel').map((s) => s.args)).toEqual([{ id: invoice(1).id }, { id: invoice(1).id }]);
    expect(changed).toHaveBeenCalledWith(invoice(1, { status: 'cancelled' }));
  });

  it('hands the drawn PDF to the mail program without subject and body, and names the unknown placeholders', async () => {
    answerPdfReads();
    h.answers.mail_send = () => ({ ok: { used: 'mailto', warnings: ['prenom', 'date'] } });
    const changed = vi.fn();
    await show(h, el(InvoiceCard, { invoice: invoice(2, { emailed_at: '2026-11-07 10:00:00' }), direct: false, onChanged: changed }));
    expect(h.host.textContent).toContain('E-mail préparé');
    await click(h, "Préparer l'e-mail");
    await drawn('mail_send');
    const [sent] = sentOf(h, 'mail_send');
    expect(Object.keys(sent.args).sort()).toEqual(['invoiceId', 'pdfBase64']);
    expect(pdfOf(sent.args)).toMatch(/^%PDF-/);
    expect(pdfOf(sent.args)).toContain('(N\xb0 2026-000002) Tj');
    expect(h.host.querySelector('[role=status]')!.textContent).toBe('Variables inconnues du modèle : {prenom}, {date}.');
    expect(changed).toHaveBeenCalledWith();
  });

  it('in direct sending, sends the mail as read over and edited in the dialog', async () => {
    answerPdfReads();
    let to = '';
    h.answers.mail_preview = () => ({ ok: { to, subject: 'Votre facture', body: 'Bonjour,', warnings: [] } });
    h.answers.mail_send = () => ({ ok: { used: 'smtp', warnings: [] } });
    await show(h, el(InvoiceCard, { invoice: invoice(5), direct: true, onChanged: () => undefined }));
    await click(h, 'Envoyer');
    expect(h.host.querySelector('dialog')!.getAttribute('aria-label')).toBe('Envoyer la facture par e-mail');
    expect(h.host.textContent).toContain("Ce patient n'a pas d'adresse e-mail dans son dossier");
    const send = () => [...h.host.querySelectorAll<HTMLButtonElement>('dialog button')].find((b) => b.textContent === 'Envoyer')!;
    expect(send().disabled).toBe(true);
    await click(h, 'Annuler');
    to = 'jeanne@example.fr';
    await click(h, 'Envoyer');
    expect(control(h, 'Objet').value).toBe('Votre facture');
    await type(h, 'Objet', 'Facture de novembre');
    expect(send().disabled).toBe(false);
    act(() => send().click());
    await drawn('mail_send');
    expect(sentOf(h, 'mail_send')[0].args).toMatchObject({ invoiceId: invoice(5).id, subject: 'Facture de novembre', body: 'Bonjour,' });
    await settle();
    expect(h.host.querySelector('dialog')).toBeNull();
  });

  it('shows the PDF through the native side and reports its refusal', async () => {
    answerPdfReads();
    h.answers.invoice_pdf_show = () => failure('Le PDF est trop volumineux.');
    await show(h, el(InvoiceCard, { invoice: invoice(4), direct: false, onChanged: () => undefined }));
    await click(h, 'Télécharger le PDF');
    await drawn('invoice_pdf_show');
    expect(sentOf(h, 'invoice_pdf_show')[0].args.invoiceId).toBe(invoice(4).id);
    expect(alertText(h)).toBe('Le PDF est trop volumineux.');
  });
});

describe('NewInvoiceForm', () => {
  const consultations = [
    { id: 'c1', consultation_date: '2026-03-02', reason: 'Lombalgie' },
    { id: 'c2', consultation_date: '2026-02-10', reason: null },
  ];

  it('starts on the first accepted method, takes the profile defaults and sends the form as typed', async () => {
    h.answers.accepted_payments_get = () => ({ ok: ['carte', 'virement'] });
    h.answers.billing_profile_get = () => ({ ok: { default_act_label: 'Consultation', default_amount: '60.5' } });
    h.answers.invoice_create = () => failure('Champ « Montant » : montant invalide (exemple : 60 ou 60,50).');
    const created = vi.fn();
    await show(h, el(NewInvoiceForm, { patientId, consultations, onCreated: created, onCancel: () => undefined }));
    expect(control<HTMLSelectElement>(h, 'Mode de règlement').value).toBe('carte');
    expect(control(h, 'Montant (€)').value).toBe('60,5');
    expect(control(h, 'Acte').value).toBe('Consultation');
    // The titulaire's relations could not be read: no performer choice.
    expect(h.host.textContent).not.toContain('Acte réalisé par');

    const select = control<HTMLSelectElement>(h, 'Consultation facturée');
    expect([...select.options].map((o) => o.text)).toEqual(['Aucune en particulier', '2 mars 2026 : Lombalgie', '10 février 2026']);
    act(() => {
      select.value = 'c1';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(control(h, 'Date des soins').value).toBe('02/03/2026');
    act(() => {
      select.value = '';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(control(h, 'Date des soins').value).toBe('02/03/2026');

    await type(h, 'Montant (€)', '60,505');
    await click(h, 'Émettre la facture');
    expect(sentOf(h, 'invoice_create')[0].args).toEqual({
      input: {
        patient_id: patientId,
        consultation_id: null,
        service_date: '2026-03-02',
        act_label: 'Consultation',
        amount: '60,505',
        payment_method: 'carte',
        notes: '',
        performed_by_id: null,
      },
    });
    expect(alertText(h)).toBe('Champ « Montant » : montant invalide (exemple : 60 ou 60,50).');
    expect(created).not.toHaveBeenCalled();
  });

  it('offers the performers of the titulaire and sends the chosen one', async () => {
    h.answers.fees_relations = () => ({
      ok: [
        { id: 'r', practitioner_id: 'p-remp', collects: 'titulaire', start_date: '2020-01-01', end_date: null },
        { id: 's', practitioner_id: 'p-old', collects: 'titulaire', start_date: '2020-01-01', end_date: '2020-12-31' },
      ],
    });
    h.answers.practitioner_list = () => ({ ok: [{ id: 'p-remp', display_name: 'Paul Roux' }] });
    h.answers.invoice_create = (args) => ({ ok: invoice(9, { performed_by_id: (args.input as { performed_by_id: string }).performed_by_id }) });
    const created = vi.fn();
    await show(h, el(NewInvoiceForm, { patientId, consultations: [], onCreated: created, onCancel: () => undefined }));
    const performer = control<HTMLSelectElement>(h, 'Acte réalisé par');
    expect([...performer.options].map((o) => o.text)).toEqual(['Moi', 'Paul Roux']);
    act(() => {
      performer.value = 'p-remp';
      performer.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await click(h, 'Émettre la facture');
    expect((sentOf(h, 'invoice_create')[0].args.input as { performed_by_id: string }).performed_by_id).toBe('p-remp');
    expect(created).toHaveBeenCalledWith(invoice(9, { performed_by_id: 'p-remp' }));
  });
});

describe('PatientFileScreen invoices', () => {
  it('issues an invoice, says so and reads the whole file again', async () => {
    h.answers.patient_get = () => ({ ok: { id: patientId, first_name: 'Jeanne', last_name: 'Martin' } });
    h.answers.consultation_list = () => ({ ok: [] });
    let list: Invoice[] = [];
    h.answers.invoice_list = () => ({ ok: list });
    h.answers.invoice_create = () => {
      list = [invoice(1)];
      return { ok: invoice(1) };
    };
    const noop = () => undefined;
    await show(h, el(PatientFileScreen, { id: patientId, onBack: noop, onEdit: noop, onOpenConsultation: noop, onDeleted: noop }));
    expect(h.host.textContent).toContain('Aucune facture pour ce patient.');
    await click(h, 'Nouvelle facture');
    expect(hasButton(h, 'Nouvelle facture')).toBe(false);
    await type(h, 'Acte', 'Consultation');
    await type(h, 'Montant (€)', '60');
    await click(h, 'Émettre la facture');
    await settle();
    expect(h.host.querySelector('[role=status]')!.textContent).toBe('Facture N° 2026-000001 émise.');
    expect(sentOf(h, 'patient_get')).toHaveLength(2);
    expect(sentOf(h, 'invoice_list').map((s) => s.args)).toEqual([
      { patientId, from: null, to: null },
      { patientId, from: null, to: null },
    ]);
    expect(h.host.querySelectorAll('article')).toHaveLength(1);
    expect(hasButton(h, 'Nouvelle facture')).toBe(true);
  });
});

describe('InvoiceSettings', () => {
  function answerSettings() {
    h.answers.billing_profile_get = () => ({ ok: { practitioner_name: 'Martin', job_title: 'Ostéopathe D.O.', adeli: '123' } });
    h.answers.accepted_payments_get = () => ({ ok: ['especes', 'cheque', 'carte', 'virement', 'autre'] });
    h.answers.invoice_layout_get = () => ({ ok: { show_payment_method: true, format: 'classique' } });
    h.answers.billing_stamp_get = () => ({ ok: null });
  }
  const box = (label: string) =>
    [...h.host.querySelectorAll('label')].find((l) => l.textContent?.trim() === label)!.querySelector('input')!;
  const toggle = async (label: string) => {
    act(() => {
      box(label).click();
    });
    await settle();
  };

  it('saves the whole profile 700 ms after typing, without the ADELI number, and keeps typing done during the save', async () => {
    answerSettings();
    let release!: () => void;
    h.answers.billing_profile_set = (args) =>
      new Promise((resolve) => {
        release = () => resolve({ ok: { ...(args.input as object), default_amount: '60.00' } });
      });
    await show(h, el(InvoiceSettings, {}));
    await type(h, 'Montant par défaut (€)', '60');
    await settle(699);
    expect(sentOf(h, 'billing_profile_set')).toHaveLength(0);
    await settle(1);
    const [first] = sentOf(h, 'billing_profile_set');
    const input = first.args.input as Record<string, string>;
    expect(Object.keys(input)).toHaveLength(15);
    expect(input).not.toHaveProperty('adeli');
    expect(input).toMatchObject({ practitioner_name: 'Martin', default_amount: '60', rpps: '' });
    await type(h, 'Ville', 'Lyon');
    release();
    await settle();
    expect(control(h, 'Ville').value).toBe('Lyon');
    expect(control(h, 'Montant par défaut (€)').value).toBe('60');
    await settle(700);
    expect((sentOf(h, 'billing_profile_set')[1].args.input as Record<string, string>).city).toBe('Lyon');
  });

  it('keeps one payment method ticked and stores them in table order', async () => {
    answerSettings();
    h.answers.accepted_payments_get = () => ({ ok: ['carte'] });
    h.answers.accepted_payments_set = (args) => ({ ok: args.methods });
    await show(h, el(InvoiceSettings, {}));
    await toggle('Carte bancaire');
    expect(alertText(h)).toBe('Gardez au moins un moyen de paiement.');
    expect(box('Carte bancaire').checked).toBe(true);
    expect(sentOf(h, 'accepted_payments_set')).toHaveLength(0);
    await toggle('Autre');
    await toggle('Espèces');
    expect(sentOf(h, 'accepted_payments_set').map((s) => s.args.methods)).toEqual([
      ['carte', 'autre'],
      ['especes', 'carte', 'autre'],
    ]);
  });

  it('puts the previous layout back when the native side refuses the change', async () => {
    answerSettings();
    h.answers.invoice_layout_set = () => failure('Champ « Format de la facture » : valeur inconnue.');
    await show(h, el(InvoiceSettings, {}));
    const elegant = h.host.querySelector<HTMLInputElement>('input[name=invoice-format][value=elegant]')!;
    act(() => {
      elegant.click();
    });
    await settle();
    expect(sentOf(h, 'invoice_layout_set')[0].args).toEqual({ layout: { show_payment_method: true, format: 'elegant' } });
    expect(elegant.checked).toBe(false);
    expect(h.host.querySelector<HTMLInputElement>('input[value=classique]')!.checked).toBe(true);
    expect(alertText(h)).toBe('Champ « Format de la facture » : valeur inconnue.');
  });

  it('refuses a file that is not a PNG or JPEG, and one over 10 Mo, before reading it', async () => {
    answerSettings();
    await show(h, el(InvoiceSettings, {}));
    expect(h.host.textContent).toContain('Aucun cachet.');
    const choose = (file: File) => chooseFileIn(h, 'Image du cachet (PNG ou JPEG)', file);
    await choose(new File(['GIF89a'], 'cachet.gif', { type: 'image/gif' }));
    expect(alertText(h)).toBe('Le cachet doit être une image PNG ou JPEG.');
    const big = new File(['x'], 'cachet.jpg', { type: 'image/jpeg' });
    Object.defineProperty(big, 'size', { value: 12_000_000 });
    await choose(big);
    expect(alertText(h)).toBe('Cette image dépasse 10 Mo.');
    expect(sentOf(h, 'billing_stamp_set')).toHaveLength(0);
  });

  it('draws the sample invoice with the default amount and opens it', async () => {
    answerSettings();
    h.answers.billing_profile_get = () => ({ ok: { practitioner_name: 'Martin', default_amount: '45,5' } });
    h.answers.billing_preview_open = () => ({ ok: null });
    await show(h, el(InvoiceSettings, {}));
    await click(h, 'Voir un aperçu de la facture');
    await drawn('billing_preview_open');
    const pdf = pdfOf(sentOf(h, 'billing_preview_open')[0].args);
    expect(pdf).toContain('(N\xb0 EXEMPLE) Tj');
    expect(pdf).toContain('(Camille Exemple) Tj');
    expect(pdf).toContain('(45,50 \x80) Tj');
  });
});

describe('StampPagePreview', () => {
  it('moves the stamp with the arrow keys from where it is shown, bounded by the page', async () => {
    const moves: Array<[number, number]> = [];
    const stamp = { mime: 'image/png' as const, data_base64: 'iVBORw0KGgo=', x: 72, y: 40, scale: 100 };
    await show(h, el(StampPagePreview, { stamp, onMove: (x: number, y: number) => moves.push([x, y]) }));
    const stampButton = button(h, '');
    expect(stampButton.getAttribute('aria-label')).toBe(
      'Cachet : faites-le glisser sur la page, ou déplacez-le avec les flèches du clavier',
    );
    act(() => {
      stampButton.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', shiftKey: true, bubbles: true }));
      stampButton.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }));
    });
    expect(moves).toEqual([[75.24, 40]]);
  });
});
