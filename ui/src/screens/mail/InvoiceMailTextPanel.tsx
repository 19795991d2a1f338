import '../screens.css';
import './mail.css';
import { useEffect, useRef, useState } from 'preact/hooks';
import { invoiceList, mailAdviceGet, mailAdviceSet, mailPreview, mailSettingsGet, mailSettingsSet } from '../../commands/api';
import { toCommandError } from '../../commands/client';
import type { AdviceMailSettings, MailPreview } from '../../commands/types';
import { ErrorLine, StatusLine, TextAreaField, TextField } from '../../components/fields';
import { HelpPopover } from '../../components/HelpPopover';
import { SectionCard, secondaryButton } from '../../components/structure';
import { autosaveStateText, useAutosave } from '../../lib/autosave';
import { invoiceMailVariables } from '../../lib/labels';
import { savesSettled, trackSave } from '../../lib/pendingSaves';
import type { RefusalLabels } from '../../lib/refusal';
import { MailVariables } from './MailVariables';
import { Form } from '../../components/Form';

interface Texts {
  subject: string;
  body: string;
}

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

// The native names of the fields, as its refusals give them.
const textLabels: RefusalLabels<keyof Texts> = { 'Objet du message': 'subject', 'Texte du message': 'body' };
const adviceLabels: RefusalLabels<keyof AdviceMailSettings> = { 'Message avec les conseils': 'body' };

/**
 * A text saved as typed once its panel has loaded. The baseline becomes what
 * was sent: the native side trims, and taking its reply as the baseline would
 * send the untrimmed text again and again.
 */
function useSavedText<V extends object>(save: (value: V) => Promise<unknown>, labels: RefusalLabels<keyof V>) {
  const [value, setValue] = useState<V | null>(null);
  const [baseline, setBaseline] = useState<V | null>(null);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );
  const autosave = useAutosave<V | null>(
    value,
    value !== null && baseline !== null && !same(value, baseline),
    async (v) => {
      if (v === null) return;
      await trackSave(save(v));
      if (alive.current) setBaseline(v);
    },
    { form: 'Message de la facture', stored: baseline, labels },
  );
  const loaded = (v: V) => {
    setValue(v);
    setBaseline(v);
  };
  return { value, setValue, loaded, autosave, alive };
}

const adviceHelp =
  'Quand la facture est liée à une consultation qui comporte des conseils, le message ci-dessous est utilisé à la place du message habituel. Si les conseils sont vides, ou si la facture n\'est liée à aucune consultation, le message habituel est envoyé.';

/** The subject and texts of the invoice mail, and a preview with the latest invoice. */
export function InvoiceMailTextPanel() {
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [preview, setPreview] = useState<MailPreview | null>(null);
  const texts = useSavedText<Texts>(async (v) => {
    // The mode is sent back as stored: this panel changes only the texts.
    const current = await mailSettingsGet();
    await mailSettingsSet({ ...current, subject: v.subject, body: v.body });
  }, textLabels);
  const advice = useSavedText<AdviceMailSettings>((v) => mailAdviceSet(v), adviceLabels);

  useEffect(() => {
    const fail = (failure: unknown) => texts.alive.current && setError(toCommandError(failure).message);
    mailSettingsGet().then((s) => texts.alive.current && texts.loaded({ subject: s.subject, body: s.body }), fail);
    mailAdviceGet().then((a) => texts.alive.current && advice.loaded({ enabled: a.enabled, body: a.body }), fail);
  }, []);

  const showPreview = async () => {
    setError(null);
    setNotice(null);
    setPreview(null);
    try {
      texts.autosave.flush();
      advice.autosave.flush();
      await savesSettled();
      const invoices = await invoiceList(null);
      if (invoices.length === 0) {
        if (texts.alive.current) setNotice('Aucune facture pour l\'instant : émettez-en une pour voir l\'aperçu.');
        return;
      }
      const composed = await mailPreview(invoices[0].id);
      if (texts.alive.current) setPreview(composed);
    } catch (failure) {
      if (texts.alive.current) setError(toCommandError(failure).message);
    }
  };

  const t = texts.value;
  const a = advice.value;
  return (
    <SectionCard title="Message de la facture">
      <Form draft={null} class="stack" onSubmit={(e) => e.preventDefault()}>
        {t && (
          <>
            <TextField
              label="Objet du message"
              value={t.subject}
              onChange={(subject) => texts.setValue({ ...t, subject })}
              error={texts.autosave.fieldError('subject')}
            />
            <TextAreaField
              label="Texte du message"
              rows={14}
              value={t.body}
              onChange={(body) => texts.setValue({ ...t, body })}
              error={texts.autosave.fieldError('body')}
            />
          </>
        )}
        {a && (
          <>
            <div class="row">
              <label class="check">
                <input
                  type="checkbox"
                  checked={a.enabled}
                  onChange={(e) => advice.setValue({ ...a, enabled: e.currentTarget.checked })}
                />
                Ajouter les conseils donnés au patient à l'e-mail de la facture
              </label>
              <HelpPopover text={adviceHelp} label="Aide : Ajouter les conseils donnés au patient à l'e-mail de la facture" />
            </div>
            {a.enabled && (
              <>
                <TextAreaField
                  label="Message avec les conseils"
                  rows={16}
                  value={a.body}
                  onChange={(body) => advice.setValue({ ...a, body })}
                  error={advice.autosave.fieldError('body')}
                />
                <StatusLine text={autosaveStateText(advice.autosave.state)} />
              </>
            )}
          </>
        )}
        <MailVariables list={invoiceMailVariables} />
        <ErrorLine
          message={error ?? texts.autosave.otherError(t ? ['subject', 'body'] : []) ?? advice.autosave.otherError(a?.enabled ? ['body'] : [])}
        />
        <StatusLine text={autosaveStateText(texts.autosave.state)} />
        <div>
          <button type="button" class={secondaryButton} onClick={() => void showPreview()}>
            Aperçu avec ma dernière facture
          </button>
        </div>
        <StatusLine text={notice} />
        {preview && (
          <div class="mail-preview" role="group" aria-label="Aperçu du message">
            <p>
              <span class="mail-preview-key">À :</span> {preview.to !== '' ? preview.to : '(vous saisirez le destinataire)'}
            </p>
            <p>
              <span class="mail-preview-key">Objet :</span> {preview.subject}
            </p>
            <p class="mail-preview-body">{preview.body}</p>
            {preview.warnings.length > 0 && (
              <p class="error-line">Variables inconnues : {preview.warnings.map((w) => `{${w}}`).join(', ')}</p>
            )}
          </div>
        )}
      </Form>
    </SectionCard>
  );
}
