// @vitest-environment happy-dom
// The documents card, the address book, the templates screen and the
// recommendation dialog against a stand-in for the native channel.
import { h as el } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Contact, Template } from '../../commands/types';
import {
  alertText,
  chooseFileIn,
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
import { ContactsScreen, searchDelayMs } from './ContactsScreen';
import { DocumentsCard } from './DocumentsCard';
import { RecommendDialog } from './RecommendDialog';
import { TemplatesScreen } from './TemplatesScreen';

let h: Harness;
beforeEach(() => {
  h = setUp();
});
afterEach(() => {
  tearDown(h);
  vi.restoreAllMocks();
});

const patientId = '11111111-2222-4333-8444-555555555555';
const contact = (name: string, patch: Partial<Contact> = {}): Contact => ({ id: `id-${name}`, name, editable: true, ...patch });

const chooseFile = (file: File) => chooseFileIn(h, 'Fichier (PDF, PNG ou JPEG, 8 Mo au plus)', file);

describe('DocumentsCard', () => {
  beforeEach(() => {
    h.answers.document_list = () => ({ ok: [] });
  });

  it('refuses a file over 8 Mo in the page and titles a file by its name', async () => {
    h.answers.document_add = () => ({ ok: null });
    await show(h, el(DocumentsCard, { patientId }));
    expect(h.host.textContent).toContain('Aucun document.');

    const big = new File(['x'], 'grand.pdf');
    Object.defineProperty(big, 'size', { value: 8_388_609 });
    await chooseFile(big);
    await click(h, 'Ajouter le document');
    expect(alertText(h)).toBe('Ce fichier dépasse 8 Mo.');
    expect(sentOf(h, 'document_add')).toHaveLength(0);

    const chosen = () => h.host.querySelector('.file-field-name')!.textContent;
    await chooseFile(new File(['%PDF-1.7'], 'radio.genou.pdf'));
    expect(chosen()).toBe('radio.genou.pdf');
    await click(h, 'Ajouter le document');
    // The file is read on the test DOM's own clock, which fake timers do not move.
    await vi.waitFor(() => expect(sentOf(h, 'document_add')).toHaveLength(1), { timeout: 10_000 });
    await settle();
    expect(sentOf(h, 'document_add').map((s) => s.args)).toEqual([
      { patientId, input: { title: 'radio.genou', data_base64: btoa('%PDF-1.7') } },
    ]);
    expect(sentOf(h, 'document_list')).toHaveLength(2);
    expect(alertText(h)).toBeNull();
    // Sent: the field is empty again, and says so.
    expect(chosen()).toBe('Aucun fichier choisi');
  });

  it('renames with the prompt, and a cancelled prompt or confirmation sends nothing', async () => {
    h.answers.document_list = () => ({
      ok: [{ id: 'd1', patient_id: patientId, title: 'Radio', mime: 'image/png', size_bytes: 10, created_at: '2026-11-07 09:00:00' }],
    });
    h.answers.document_rename = () => failure('Champ « Titre » : obligatoire.');
    await show(h, el(DocumentsCard, { patientId }));
    expect(h.host.textContent).toContain('Image, 10 o, ajouté le 7 novembre 2026');
    const prompt = vi.spyOn(window, 'prompt').mockReturnValueOnce(null).mockReturnValueOnce('');
    vi.spyOn(window, 'confirm').mockReturnValue(false);
    await click(h, 'Renommer');
    expect(sentOf(h, 'document_rename')).toHaveLength(0);
    await click(h, 'Renommer');
    await settle();
    expect(prompt).toHaveBeenCalledWith('Nouveau titre', 'Radio');
    expect(sentOf(h, 'document_rename').map((s) => s.args)).toEqual([{ id: 'd1', title: '' }]);
    expect(alertText(h)).toBe('Champ « Titre » : obligatoire.');
    await click(h, 'Supprimer');
    expect(window.confirm).toHaveBeenCalledWith('Supprimer le document « Radio » ?');
    expect(sentOf(h, 'document_delete')).toHaveLength(0);
  });
});

describe('ContactsScreen', () => {
  it('searches 250 ms after the last key, at once when the field is emptied', async () => {
    h.answers.contact_list = (args) => ({ ok: args.search === '' ? [contact('Dr Durand')] : [] });
    await show(h, el(ContactsScreen, {}));
    expect(sentOf(h, 'contact_list').map((s) => s.args.search)).toEqual(['']);
    const search = h.host.querySelector<HTMLInputElement>('input[aria-label="Rechercher un contact"]')!;
    const typeSearch = (text: string) =>
      act(() => {
        search.value = text;
        search.dispatchEvent(new Event('input', { bubbles: true }));
      });
    typeSearch('du');
    await settle(200);
    typeSearch('dur');
    await settle(searchDelayMs - 1);
    expect(sentOf(h, 'contact_list')).toHaveLength(1);
    await settle(1);
    expect(sentOf(h, 'contact_list').map((s) => s.args.search)).toEqual(['', 'dur']);
    expect(h.host.textContent).toContain('Aucun contact ne correspond.');
    typeSearch('');
    await settle();
    expect(sentOf(h, 'contact_list').map((s) => s.args.search)).toEqual(['', 'dur', '']);
    expect(h.host.textContent).toContain('Dr Durand');
  });

  it("shows another practitioner's contact without buttons, and asks before deleting", async () => {
    h.answers.contact_list = () => ({
      ok: [contact('Dr Autre', { editable: false, city: 'Lyon' }), contact('Dr Mien', { postal_code: '69001', note: 'Ligne 1\nLigne 2' })],
    });
    await show(h, el(ContactsScreen, {}));
    const rows = [...h.host.querySelectorAll('li')];
    expect(rows[0].textContent).toContain('Autre praticien');
    expect(rows[0].querySelectorAll('button')).toHaveLength(0);
    expect(rows[1].textContent).toContain('69001');
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    act(() => rows[1].querySelector<HTMLButtonElement>('button[aria-label="Supprimer Dr Mien"]')!.click());
    await settle();
    expect(confirm).toHaveBeenCalledWith('Supprimer « Dr Mien » du carnet ?');
    expect(sentOf(h, 'contact_delete')).toHaveLength(0);
  });

  it('keeps the form open with the native refusal', async () => {
    h.answers.contact_list = () => ({ ok: [] });
    h.answers.contact_create = () => failure('Ce numéro RPPS est déjà dans le carnet.');
    await show(h, el(ContactsScreen, {}));
    expect(h.host.textContent).toContain("Aucun contact pour l'instant.");
    await click(h, 'Nouveau contact');
    await type(h, 'Nom', 'Dr A');
    await type(h, 'RPPS', '10000000001');
    await click(h, 'Enregistrer');
    expect(alertText(h)).toBe('Ce numéro RPPS est déjà dans le carnet.');
    expect(sentOf(h, 'contact_create')[0].args.input).toEqual({
      name: 'Dr A', specialty: '', phone: '', email: '', address_line: '', postal_code: '', city: '', rpps: '10000000001', note: '',
    });
    expect(hasButton(h, 'Enregistrer')).toBe(true);
  });
});

describe('TemplatesScreen', () => {
  const tpl = (shortcut: string, patch: Partial<Template> = {}): Template => ({
    id: `id-${shortcut}`,
    category: 'advice',
    shortcut,
    content: `Texte ${shortcut}`,
    editable: true,
    ...patch,
  });

  it('opens a new template in "advice" and closes the form of a deleted template', async () => {
    let list = [tpl('marche'), tpl('dos', { category: 'treatment', editable: false })];
    h.answers.template_list = () => ({ ok: list });
    h.answers.template_delete = () => {
      list = list.slice(1);
      return { ok: null };
    };
    await show(h, el(TemplatesScreen, {}));
    expect([...h.host.querySelectorAll('h2')].map((x) => x.textContent)).toEqual(['Traitement effectué', 'Conseils donnés']);
    await click(h, 'Nouveau modèle');
    expect(control<HTMLSelectElement>(h, 'Catégorie').value).toBe('advice');
    await click(h, 'Annuler');
    await click(h, 'Modifier');
    expect(control(h, 'Raccourci').value).toBe('marche');
    await click(h, 'Supprimer');
    expect(sentOf(h, 'template_delete').map((s) => s.args)).toEqual([{ id: 'id-marche' }]);
    expect(hasButton(h, 'Enregistrer')).toBe(false);
    expect(h.host.textContent).not.toContain('Conseils donnés');
  });

  it('says which templates of a category share a shortcut until one is renamed', async () => {
    let list = [
      tpl('dos', { id: 'mine', category: 'treatment', practitioner_id: 'me' }),
      tpl('dos', { id: 'theirs', category: 'treatment', practitioner_id: 'p2', editable: false }),
      tpl('dos', { id: 'advice-dos', practitioner_id: 'me' }), // the same shortcut in another category is no clash
    ];
    h.answers.practitioner_state = () => ({ ok: { active: { id: 'me' } } });
    h.answers.template_list = () => ({ ok: list });
    h.answers.template_update = (args) => {
      const input = args.input as Template;
      list = list.map((t) => (t.id === args.id ? { ...t, shortcut: input.shortcut } : t));
      return { ok: list[0] };
    };
    await show(h, el(TemplatesScreen, {}));
    const notices = () => [...h.host.querySelectorAll('.notice-warning')].map((n) => n.textContent);
    const marked = () =>
      [...h.host.querySelectorAll('li')].filter((li) => li.textContent?.includes('Raccourci en double')).length;
    const treatment = [...h.host.querySelectorAll('section')].find((x) => x.querySelector('h2')?.textContent === 'Traitement effectué')!;
    expect(treatment.querySelector('.notice-warning')?.textContent).toBe(
      "Le raccourci « dos » est pris par plusieurs modèles de cette catégorie : le vôtre et celui d'un autre praticien. " +
        "En consultation, Tab écrit le premier de la liste ; renommez l'un d'eux pour choisir.",
    );
    expect(notices()).toHaveLength(1);
    expect(marked()).toBe(2);

    await click(h, 'Modifier'); // the first is the treatment section's own "dos"
    expect(control(h, 'Raccourci').value).toBe('dos');
    await type(h, 'Raccourci', 'dos-bis');
    await click(h, 'Enregistrer');
    expect(sentOf(h, 'template_update').map((s) => s.args.id)).toEqual(['mine']);
    expect(notices()).toEqual([]);
    expect(marked()).toBe(0);
  });

  it("shows another practitioner's template read-only in its card", async () => {
    h.answers.template_list = () => ({ ok: [tpl('dos', { editable: false, content: 'Ligne 1\nLigne 2' })] });
    await show(h, el(TemplatesScreen, {}));
    expect(hasButton(h, 'Modifier')).toBe(false);
    await click(h, 'Consulter');
    const card = h.host.querySelector('dialog')!;
    expect(card.getAttribute('aria-label')).toBe('Modèle : dos');
    expect([...card.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Fermer']);
    act(() => {
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    });
    await settle();
    expect(h.host.querySelector('dialog')).toBeNull();
  });
});

describe('RecommendDialog', () => {
  it('rebuilds the message from the choice until the user types in it, then sends it', async () => {
    h.answers.contact_list = () => ({
      ok: [contact('Dr A', { specialty: 'Kiné', city: 'Lyon' }), contact('Dr B', { specialty: 'Podologue', city: 'Bron' })],
    });
    h.answers.billing_profile_get = () => ({ ok: { practitioner_first_name: 'Anne', practitioner_name: 'Martin' } });
    h.answers.mail_settings_get = () => ({ ok: { mode: 'smtp', subject: '', body: '' } });
    h.answers.patient_message_send = () => ({ ok: 'smtp' });
    await show(h, el(RecommendDialog, { patient: { id: patientId, first_name: 'Jeanne', email: 'j@m.fr' }, onClose: () => undefined }));
    const message = () => control<HTMLTextAreaElement>(h, 'Message').value;
    const tick = (name: string) =>
      act(() => {
        [...h.host.querySelectorAll('label')].find((l) => l.textContent === name)!.querySelector('input')!.click();
      });
    expect(message()).toBe('');
    tick('Dr A · Kiné · Lyon');
    await settle();
    expect(message()).toContain('du confrère');
    expect(message().endsWith('Bien cordialement,\nAnne Martin')).toBe(true);
    expect(h.host.textContent).toContain('1 contact choisi.');
    await type(h, 'Message', 'Mon texte');
    tick('Dr B · Podologue · Bron');
    await settle();
    expect(message()).toBe('Mon texte');

    await click(h, 'Envoyer');
    expect(h.host.textContent).toContain('Envoyer ce message à j@m.fr ?');
    expect(sentOf(h, 'patient_message_send')).toHaveLength(0);
    await click(h, "Confirmer l'envoi");
    expect(sentOf(h, 'patient_message_send').map((s) => s.args)).toEqual([
      { patientId, subject: 'Confrère recommandé', body: 'Mon texte' },
    ]);
    expect(h.host.textContent).toContain('Message envoyé à j@m.fr.');
  });
});
