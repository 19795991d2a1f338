import '../screens.css';
import './mail.css';
import { useState } from 'preact/hooks';
import { invoiceList, mailAdviceGet, mailAdviceSet, mailPreview, mailSettingsGet, mailSettingsSet } from '../../commands/api';
import type { AdviceMailSettings, MailPreview } from '../../commands/types';
import { ErrorLine, StatusLine, TextAreaField, TextField } from '../../components/fields';
import { HelpPopover } from '../../components/HelpPopover';
import { SectionCard, secondaryButton } from '../../components/structure';
import { autosaveStateText, useAutosave } from '../../lib/autosave';
import { invoiceMailVariables } from '../../lib/labels';
import { savesSettled, trackSave } from '../../lib/pendingSaves';
import { useAction, useFormRead } from '../../lib/reads';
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
 * A text read, then saved as typed. What is stored becomes what was sent: the
 * native side trims, and taking its reply as the baseline would send the
 * untrimmed text again and again.
 */
function useSavedText<V extends object>(
  read: () => Promise<V>,
  save: (value: V) => Promise<unknown>,
  labels: RefusalLabels<keyof V>,
  initial: V,
) {
  const text = useFormRead(read, [], { initial });
  const store = (v: V) =>
    text.store(async () => {
      await trackSave(save(v));
      return v;
    });
  const autosave = useAutosave<V>(text.form, text.stored !== null && !same(text.form, text.stored), store, {
    form: 'Message de la facture',
    stored: text.stored,
    labels,
  });
  return { value: text.stored === null ? null : text.form, set: text.set, error: text.error, autosave };
}

const adviceHelp =
  'Quand la facture est liée à une consultation qui comporte des conseils, le message ci-dessous est utilisé à la place du message habituel. Si les conseils sont vides, ou si la facture n\'est liée à aucune consultation, le message habituel est envoyé.';

/** The subject and texts of the invoice mail, and a preview with the latest invoice. */
export function InvoiceMailTextPanel() {
  const [notice, setNotice] = useState<string | null>(null);
  const [preview, setPreview] = useState<MailPreview | null>(null);
  const texts = useSavedText<Texts>(
    () => mailSettingsGet().then((s) => ({ subject: s.subject, body: s.body })),
    async (v) => {
      // The mode is sent back as stored: this panel changes only the texts.
      const current = await mailSettingsGet();
      await mailSettingsSet({ ...current, subject: v.subject, body: v.body });
    },
    textLabels,
    { subject: '', body: '' },
  );
  const advice = useSavedText<AdviceMailSettings>(
    () => mailAdviceGet().then((a) => ({ enabled: a.enabled, body: a.body })),
    (v) => mailAdviceSet(v),
    adviceLabels,
    { enabled: false, body: '' },
  );
  const previewing = useAction();

  const showPreview = () => {
    setNotice(null);
    setPreview(null);
    return previewing.run(
      async () => {
        texts.autosave.flush();
        advice.autosave.flush();
        await savesSettled();
        const invoices = await invoiceList(null);
        return invoices.length === 0 ? null : mailPreview(invoices[0].id);
      },
      (composed) => {
        if (composed) setPreview(composed);
        else setNotice("Aucune facture pour l'instant : émettez-en une pour voir l'aperçu.");
      },
    );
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
              onChange={(subject) => texts.set({ subject })}
              error={texts.autosave.fieldError('subject')}
            />
            <TextAreaField
              label="Texte du message"
              rows={14}
              value={t.body}
              onChange={(body) => texts.set({ body })}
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
                  onChange={(e) => advice.set({ enabled: e.currentTarget.checked })}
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
                  onChange={(body) => advice.set({ body })}
                  error={advice.autosave.fieldError('body')}
                />
                <StatusLine text={autosaveStateText(advice.autosave.state)} />
              </>
            )}
          </>
        )}
        <MailVariables list={invoiceMailVariables} />
        <ErrorLine
          message={previewing.error ?? texts.error ?? advice.error ?? texts.autosave.otherError(t ? ['subject', 'body'] : []) ?? advice.autosave.otherError(a?.enabled ? ['body'] : [])}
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
