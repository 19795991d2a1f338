// @vitest-environment happy-dom
// The exchange screen against a stand-in for the native channel, and the
// wording of an import's report.
import { h as el, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { alertText, button, chooseFileIn, click, failure, sentOf, settle, setUp, show, tearDown, type Harness, type Reply } from '../harness';
import { ExchangeSettings } from './ExchangeSettings';
import { importReportLines, refusedLine, reportTitle, type ImportReport } from './model';

const zero: ImportReport = {
  source: '',
  patients_added: 0,
  patients_known: 0,
  patients_refused: 0,
  invoices_added: 0,
  invoices_known: 0,
  invoices_refused: 0,
  templates_added: 0,
  templates_known: 0,
  templates_refused: 0,
  consultations_added: 0,
  consultations_known: 0,
  consultations_refused: 0,
  contacts_added: 0,
  contacts_known: 0,
  contacts_refused: 0,
  profile_imported: false,
};

describe('importReportLines', () => {
  it.each([
    [{ patients_added: 1 }, ['1 patient ajouté']],
    [{ patients_added: 2 }, ['2 patients ajoutés']],
    [
      { templates_known: 1, patients_known: 3, invoices_added: 1, contacts_known: 2, consultations_added: 5 },
      ['3 patients déjà présents', '5 consultations ajoutées', '2 contacts déjà présents', '1 facture ajoutée', '1 modèle déjà présent'],
    ],
    [{ consultations_known: 1, invoices_known: 2, profile_imported: true }, ['1 consultation déjà présente', '2 factures déjà présentes', 'profil de facturation repris']],
    [{ patients_refused: 4 }, []],
  ] as Array<[Partial<ImportReport>, string[]]>)('%o gives %o', (patch, lines) => {
    expect(importReportLines({ ...zero, ...patch })).toEqual(lines);
  });

  it('titles with the source when there is one and lists all five refusals', () => {
    expect(reportTitle(zero)).toBe('Importation terminée.');
    expect(reportTitle({ ...zero, source: 'talvero' })).toBe('Importation terminée (depuis talvero).');
    expect(refusedLine(zero)).toBeNull();
    expect(refusedLine({ ...zero, contacts_refused: 2 })).toBe(
      'Non importés car invalides : 0 patient(s), 0 facture(s), 0 modèle(s), 0 consultation(s), 2 contact(s).',
    );
  });
});

describe('ExchangeSettings', () => {
  let h: Harness;
  beforeEach(() => {
    h = setUp();
  });
  afterEach(() => tearDown(h));

  const input = (id: string) => h.host.querySelector<HTMLInputElement>(`#${id}`)!;
  const typeIn = (id: string, value: string) =>
    act(() => {
      input(id).value = value;
      input(id).dispatchEvent(new Event('input', { bubbles: true }));
    });
  // The file is read outside the page's timers: wait for the command it leads to.
  const fileRead = async () => {
    const before = sentOf(h, 'exchange_import').length;
    await vi.waitFor(() => expect(sentOf(h, 'exchange_import').length).toBe(before + 1));
    await settle();
  };
  const choose = (file: File) => chooseFileIn(h, "Fichier d'échange (.talvero)", file);

  it('puts each passphrase field in a group named by its box, so the two fields are told apart', async () => {
    await show(h, el(ExchangeSettings, {}));
    const groupOf = (id: string) => {
      const group = h.host.querySelector(`#${id}`)!.closest('[role=group]')!;
      return h.host.querySelector(`#${group.getAttribute('aria-labelledby')}`)!.textContent;
    };
    expect(groupOf('ex-pass')).toBe('Exporter');
    expect(groupOf('im-pass')).toBe('Importer');
  });

  it('checks the repetition on the page, then exports and empties both fields', async () => {
    h.answers.exchange_export = () => ({ ok: 'Talvero-echange-2026-03-10.talvero' });
    await show(h, el(ExchangeSettings, {}));
    expect(button(h, 'Exporter pour Talvero').disabled).toBe(true);
    typeIn('ex-pass', 'lune verte sur le toit');
    expect(button(h, 'Exporter pour Talvero').disabled).toBe(false);
    await click(h, 'Exporter pour Talvero'); // empty repetition: a mismatch
    expect(alertText(h)).toBe('Les deux phrases secrètes ne correspondent pas.');
    typeIn('ex-again', 'lune verte sur le toi');
    await click(h, 'Exporter pour Talvero');
    expect(sentOf(h, 'exchange_export')).toHaveLength(0);

    typeIn('ex-again', 'lune verte sur le toit');
    await click(h, 'Exporter pour Talvero');
    expect(sentOf(h, 'exchange_export')[0].args).toEqual({ passphrase: 'lune verte sur le toit' });
    expect(alertText(h)).toBeNull();
    expect(h.host.textContent).toContain(
      "Fichier « Talvero-echange-2026-03-10.talvero » affiché à l'écran (Explorateur ou Finder). Gardez la phrase secrète : sans elle, personne ne peut l'ouvrir.",
    );
    expect(input('ex-pass').value).toBe('');
    expect(input('ex-again').value).toBe('');
  });

  it('shows a refusal and keeps the passphrases', async () => {
    h.answers.exchange_export = () => failure('Phrase secrète : Ce code est trop courant : choisissez-en un autre.');
    await show(h, el(ExchangeSettings, {}));
    typeIn('ex-pass', 'motdepasse');
    typeIn('ex-again', 'motdepasse');
    await click(h, 'Exporter pour Talvero');
    expect(alertText(h)).toBe('Phrase secrète : Ce code est trop courant : choisissez-en un autre.');
    expect(input('ex-pass').value).toBe('motdepasse');
  });

  it('imports a chosen file as Base64 and reports, then forgets the file', async () => {
    h.answers.exchange_import = () => ({ ok: { ...zero, source: 'talvero', patients_added: 1, patients_refused: 1 } });
    await show(h, el(ExchangeSettings, {}));
    expect(button(h, 'Importer').disabled).toBe(true);
    await choose(new File(['{"a":1}'], 'echange.talvero'));
    typeIn('im-pass', 'lune verte sur le toit');
    await click(h, 'Importer');
    await fileRead();
    expect(sentOf(h, 'exchange_import')[0].args).toEqual({ contentBase64: 'eyJhIjoxfQ==', passphrase: 'lune verte sur le toit' });
    const report = h.host.querySelector('.exchange-report')!;
    expect(report.textContent).toContain('Importation terminée (depuis talvero).');
    expect([...report.querySelectorAll('li')].map((li) => li.textContent)).toEqual(['1 patient ajouté']);
    expect(report.textContent).toContain('Non importés car invalides : 1 patient(s), 0 facture(s)');
    expect(input('im-pass').value).toBe('');
    expect(button(h, 'Importer').disabled).toBe(true);
  });

  it('keeps the file and the passphrase after a refusal; refuses an oversized file unread', async () => {
    h.answers.exchange_import = () => failure('Phrase secrète incorrecte, ou fichier altéré.');
    await show(h, el(ExchangeSettings, {}));
    await choose(new File(['x'], 'echange.talvero'));
    typeIn('im-pass', 'mauvaise phrase');
    await click(h, 'Importer');
    await fileRead();
    expect(alertText(h)).toBe('Phrase secrète incorrecte, ou fichier altéré.');
    expect(input('im-pass').value).toBe('mauvaise phrase');
    expect(button(h, 'Importer').disabled).toBe(false);

    const big = new File(['x'], 'grand.talvero');
    Object.defineProperty(big, 'size', { value: 33_554_433 });
    await choose(big);
    await click(h, 'Importer');
    expect(alertText(h)).toBe("Ce fichier est trop volumineux pour un fichier d'échange.");
    expect(sentOf(h, 'exchange_import')).toHaveLength(1);
  });

  it('shows the answer of an import that outlived its screen when the screen is back', async () => {
    const stopped =
      "L'importation s'est arrêtée car Talvero Zuvi a été verrouillé. Déjà ajoutés : 4 patients, 0 consultation, 0 contact, 0 facture et 0 modèle. Importez de nouveau le même fichier pour ajouter le reste.";
    const answers: Array<(reply: Reply) => void> = [];
    h.answers.exchange_import = () => new Promise<Reply>((answer) => answers.push(answer));
    const importOnce = async () => {
      await show(h, el(ExchangeSettings, {}));
      await choose(new File(['x'], 'echange.talvero'));
      typeIn('im-pass', 'lune verte sur le toit');
      await click(h, 'Importer');
      await fileRead();
      // The page locks, or the user goes elsewhere, while the merge runs.
      act(() => render(null, h.host));
    };

    await importOnce();
    answers[0](failure(stopped, 'locked'));
    await settle();
    await show(h, el(ExchangeSettings, {}));
    expect(alertText(h)).toBe(stopped);
    // Shown once: the next visit starts clean.
    act(() => render(null, h.host));
    await show(h, el(ExchangeSettings, {}));
    expect(alertText(h)).toBeNull();

    await importOnce();
    answers[1]({ ok: { ...zero, patients_added: 4, patients_known: 0 } });
    await settle();
    await show(h, el(ExchangeSettings, {}));
    expect(alertText(h)).toBeNull();
    expect([...h.host.querySelectorAll('.exchange-report li')].map((li) => li.textContent)).toEqual(['4 patients ajoutés']);
  });

  it('says when nothing was new', async () => {
    h.answers.exchange_import = () => ({ ok: zero });
    await show(h, el(ExchangeSettings, {}));
    await choose(new File(['x'], 'echange.talvero'));
    typeIn('im-pass', 'lune verte sur le toit');
    await click(h, 'Importer');
    await fileRead();
    expect(h.host.querySelector('.exchange-report')!.textContent).toBe(
      'Importation terminée.Rien de nouveau : tout était déjà présent.',
    );
  });
});
