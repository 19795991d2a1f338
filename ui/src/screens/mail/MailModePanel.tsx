import '../screens.css';
import './mail.css';
import { useId, useState } from 'preact/hooks';
import { mailSettingsGet, mailSettingsSet, mailTest, smtpSettingsGet, smtpSettingsSet } from '../../commands/api';
import type { MailMode, SmtpInput, SmtpSecurity, SmtpSettings } from '../../commands/types';
import { ErrorLine, refusalOf, SelectField, StatusLine, TextField } from '../../components/fields';
import { HelpPopover } from '../../components/HelpPopover';
import { CheckIcon } from '../../components/icons';
import { onRadioKey, radioTabIndex } from '../../components/radio';
import { SectionCard, secondaryButton } from '../../components/structure';
import { autosaveStateText, useAutosave } from '../../lib/autosave';
import { savesSettled, trackSave } from '../../lib/pendingSaves';
import { useAction, useFormRead, useRead } from '../../lib/reads';
import type { RefusalLabels } from '../../lib/refusal';
import {
  accountWhileLoading,
  gmailIncomingHost,
  gmailOutgoingHost,
  desktopOf,
  mailTestText,
  modeCards,
  passwordMask,
  securityOptions,
  sharedAccountText,
  storedModeLine,
  withAddress,
  type AccountFields,
} from './model';

const sameAccount = (a: AccountFields, b: AccountFields) => JSON.stringify(a) === JSON.stringify(b);

/** The native names of the account's fields, as its refusals give them. */
const accountRefusalLabels: RefusalLabels<keyof AccountFields> = {
  'Adresse e-mail': 'username',
  'Nom affiché': 'from_name',
  "Serveur d'envoi": 'host',
  Port: 'port',
  Chiffrement: 'security',
};
const accountKeys: ReadonlyArray<keyof AccountFields> = ['username', 'from_name', 'host', 'port', 'security'];

export const passwordDroppedText =
  "Le compte d'envoi a changé : le mot de passe d'application n'est plus enregistré. Saisissez-le de nouveau.";

const accountOf = (s: SmtpSettings): AccountFields => ({
  username: s.username ?? '',
  from_name: s.from_name ?? '',
  host: s.host ?? '',
  port: String(s.port ?? ''),
  security: s.security === 'ssl' ? 'ssl' : 'starttls',
});

function smtpInput(fields: AccountFields, password: string | null, clear: boolean): SmtpInput {
  return {
    host: fields.host,
    port: fields.port,
    security: fields.security,
    username: fields.username,
    password,
    clear_password: clear,
    from_name: fields.from_name,
  };
}

const passwordHelp =
  "Ce n'est ni le mot de passe du logiciel, ni le mot de passe habituel de votre compte e-mail : c'est un code spécial, créé par votre messagerie et réservé à cet usage. Pour l'obtenir, voir plus bas « Comment obtenir mon mot de passe d'application ? ».";

/** How to get an application password, and how to set Gmail up in Outlook. */
export function AppPasswordHelp() {
  return (
    <details class="app-password-help">
      <summary>Comment obtenir mon mot de passe d'application ?</summary>
      <div class="stack-tight">
        <h3>Gmail (envoi depuis mon adresse)</h3>
        <p>
          Gmail refuse votre mot de passe habituel pour un logiciel : il faut un « mot de passe d'application », qui
          s'obtient en deux minutes.
        </p>
        <ol>
          <li>Sur le site de votre compte Google, rubrique Sécurité, activez la « validation en deux étapes ».</li>
          <li>
            Toujours chez Google, créez un « mot de passe d'application » (nom : Talvero) : il se compose de 16
            lettres, que vous recopiez ici.
          </li>
        </ol>
        <p>
          Les autres messageries (Outlook.com, Orange, Free, Yahoo, iCloud) fonctionnent de la même façon : un mot de
          passe d'application ou votre mot de passe habituel, selon la messagerie.
        </p>
        <h3>Outlook classique</h3>
        <p>
          Le message s'ouvre dans Outlook, PDF joint ; vous cliquez sur Envoyer. Votre compte doit d'abord être ajouté
          dans Outlook (Fichier, Ajouter un compte). Pour Gmail dans Outlook : choisissez IMAP, serveur entrant{' '}
          <code>{gmailIncomingHost}</code>, port 993, serveur sortant <code>{gmailOutgoingHost}</code>, port 587, avec
          le mot de passe d'application.
        </p>
        <p>Le « nouvel Outlook » de Windows 11 ne peut pas être piloté : préférez alors l'envoi depuis votre adresse.</p>
      </div>
    </details>
  );
}

/**
 * The stored password shows as a mask; focusing the field starts a new one,
 * leaving it with text saves that text, leaving it empty keeps the stored one.
 */
function PasswordField(props: {
  stored: boolean;
  typed: string;
  editing: boolean;
  disabled: boolean;
  /** Said beside the field, which is marked: the password must be typed again. */
  error: string | null;
  onFocus: () => void;
  onType: (text: string) => void;
  onLeave: () => void;
}) {
  const id = useId();
  const shown = !props.editing && props.typed === '' && props.stored ? passwordMask : props.typed;
  const block = (e: Event) => e.preventDefault();
  const label = "Mot de passe « d'application »";
  return (
    <div class="field">
      <div class="field-label-row">
        <label class="field-label" for={id}>
          {label}
        </label>
        <HelpPopover text={passwordHelp} label={`Aide : ${label}`} />
      </div>
      <input
        id={id}
        class="field-input"
        type="password"
        autoComplete="new-password"
        spellcheck={false}
        value={shown}
        disabled={props.disabled}
        onFocus={props.onFocus}
        onInput={(e) => props.onType(e.currentTarget.value)}
        onBlur={props.onLeave}
        onCopy={block}
        onCut={block}
        onContextMenu={block}
        {...refusalOf(id, props.error)}
      />
      <ErrorLine id={`${id}-error`} message={props.error} />
    </div>
  );
}

/** How mails leave, and the practice's sending account for direct sending. */
export function MailModePanel({ canEditAccount = true }: { canEditAccount?: boolean }) {
  const settings = useRead(mailSettingsGet, []);
  const mode: MailMode | null = settings.value?.mode ?? null;
  const account = useFormRead(smtpSettingsGet, [], { initial: accountWhileLoading, form: accountOf });
  const { form: fields, stored: baseline, record: smtp } = account;
  const [typed, setTyped] = useState('');
  const [editing, setEditing] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  // The password and the test: busy while either runs.
  const action = useAction();
  const choosing = useAction();
  // The account changed after the password was saved: the native side no longer holds it.
  const [dropped, setDropped] = useState(false);
  const cards = modeCards(desktopOf(globalThis.navigator?.platform, globalThis.navigator?.userAgent));

  const clearTexts = () => {
    action.setError(null);
    choosing.setError(null);
    setStatus(null);
  };

  // The native side drops the stored password when the account changes without a new one.
  const take = (held: boolean) => (reply: SmtpSettings) => {
    if (held && !reply.password_set) {
      setDropped(true);
      setStatus(null);
    } else if (reply.password_set) setDropped(false);
  };

  const autosaved = useAutosave(
    fields,
    baseline !== null && !sameAccount(fields, baseline),
    (value) =>
      account.store(() => trackSave(smtpSettingsSet(smtpInput(value, null, false))), {
        sent: value,
        then: take(smtp?.password_set === true),
      }),
    { form: "Mode d'envoi", stored: baseline, labels: accountRefusalLabels },
  );

  const choose = (next: MailMode) => {
    clearTexts();
    const change = async () => mailSettingsSet({ ...(await mailSettingsGet()), mode: next });
    return choosing.run(change, settings.set);
  };

  const savePassword = (clear: boolean) => {
    clearTexts();
    const shown = fields;
    const input = smtpInput(shown, typed === '' ? null : typed, clear);
    return action.run(
      () => account.store(() => trackSave(smtpSettingsSet(input)), { sent: shown }),
      () => {
        setDropped(false);
        setTyped('');
        setEditing(false);
        setStatus(clear ? "Mot de passe d'application effacé." : "Mot de passe d'application enregistré.");
      },
    );
  };

  const test = () => {
    clearTexts();
    const send = async () => {
      // The test goes out with the account as shown, not with a save still waiting.
      autosaved.flush();
      await savesSettled();
      return mailTest();
    };
    return action.run(send, (reply) => setStatus(mailTestText(reply.used)));
  };

  const checked = cards.findIndex((c) => c.mode === mode);
  const modeLine = storedModeLine(mode, cards);
  const set = account.set;

  return (
    <SectionCard title="Mode d'envoi">
      <p>Comment partent vos e-mails (factures, rappels aux patients) ?</p>
      <div role="radiogroup" aria-label="Mode d'envoi" class="mode-cards">
        {cards.map((card, i) => (
          <div key={card.mode} class={i === checked ? 'mode-card is-current' : 'mode-card'}>
            <button
              type="button"
              role="radio"
              aria-checked={i === checked}
              tabIndex={radioTabIndex(i, checked)}
              class="mode-card-choice"
              disabled={mode === null}
              onClick={() => void choose(card.mode)}
              onKeyDown={(e) => onRadioKey(e, i, (n) => void choose(cards[n].mode))}
            >
              <span class="mode-mark" aria-hidden="true">
                {i === checked && <CheckIcon size={14} />}
              </span>
              {card.label}
            </button>
            <HelpPopover text={card.help} label={`Aide : ${card.label}`} />
          </div>
        ))}
      </div>
      {modeLine && <p class="muted-text">{modeLine}</p>}
      {mode === 'smtp' && !canEditAccount && <p>{sharedAccountText(smtp?.username ?? '')}</p>}
      {mode === 'smtp' && canEditAccount && (
        <div class="account-box stack">
          <TextField
            label="Votre adresse e-mail"
            type="email"
            value={fields.username}
            onChange={(address) => account.set((current) => withAddress(current, address))}
            error={autosaved.fieldError('username')}
          />
          <PasswordField
            stored={smtp?.password_set === true}
            typed={typed}
            editing={editing}
            disabled={action.busy}
            error={dropped && typed === '' ? passwordDroppedText : null}
            onFocus={() => setEditing(true)}
            onType={setTyped}
            onLeave={() => (typed === '' ? setEditing(false) : void savePassword(false))}
          />
          <p class="muted-text">Réglages avancés</p>
          <div class="account-grid">
            <TextField
              label="Nom affiché"
              value={fields.from_name}
              onChange={(v) => set({ from_name: v })}
              error={autosaved.fieldError('from_name')}
            />
            <TextField
              label="Serveur d'envoi"
              value={fields.host}
              onChange={(v) => set({ host: v })}
              error={autosaved.fieldError('host')}
            />
            <TextField label="Port" value={fields.port} onChange={(v) => set({ port: v })} error={autosaved.fieldError('port')} />
            <SelectField
              label="Chiffrement"
              value={fields.security}
              options={securityOptions}
              onChange={(v) => set({ security: v as SmtpSecurity })}
              error={autosaved.fieldError('security')}
            />
          </div>
          <AppPasswordHelp />
          {smtp?.password_set && (
            <div>
              <button type="button" class={secondaryButton} disabled={action.busy} onClick={() => void savePassword(true)}>
                Effacer le mot de passe d'application
              </button>
            </div>
          )}
          <StatusLine text={autosaveStateText(autosaved.state)} />
        </div>
      )}
      {mode === 'outlook' && (
        <>
          <p class="muted-text">
            Votre signature Outlook habituelle est conservée : elle s'affiche sous le message. Si elle contient déjà
            vos coordonnées, retirez les lignes de signature du modèle.
          </p>
          <AppPasswordHelp />
        </>
      )}
      <ErrorLine
        message={
          choosing.error ??
          action.error ??
          settings.error ??
          account.error ??
          autosaved.otherError(mode === 'smtp' && canEditAccount ? accountKeys : [])
        }
      />
      <StatusLine text={status} tone="primary" />
      <div>
        <button type="button" class={secondaryButton} disabled={action.busy || mode === null} onClick={() => void test()}>
          Tester l'envoi
        </button>
      </div>
    </SectionCard>
  );
}
