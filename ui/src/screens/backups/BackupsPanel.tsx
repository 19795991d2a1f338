import { useEffect, useState } from 'preact/hooks';
import { backupList, backupNow, backupOpenFolder, backupRestore, backupStatus } from '../../commands/api';
import { toCommandError } from '../../commands/client';
import type { BackupEntry } from '../../commands/types';
import { ErrorLine } from '../../components/fields';
import { ShieldIcon } from '../../components/icons';
import { primaryButton, secondaryButton, linkButton } from '../../components/structure';
import { backupKindLabel, formatBackupStamp, formatFileSize } from '../../lib/format';
import { Form } from '../../components/Form';

/** A last backup this many days old or older turns the card orange. */
export const backupWarningDays = 7;

/** Whole days from local noon of the backup's date to `now`. */
export function backupAgeDays(date: string, now: Date = new Date()): number {
  const [y, m, d] = date.split('-').map(Number);
  const noon = new Date(y, m - 1, d, 12, 0, 0);
  return Math.floor((now.getTime() - noon.getTime()) / 86_400_000);
}

export type BackupsMode = 'home' | 'restore';

/** The backups of the data folder and the restoring of one of them. */
/** What the lock screen says after a restore: which backup is now the store, and which code opens it. */
export function restoredText(entry: Pick<BackupEntry, 'date' | 'time'>): string {
  return `La sauvegarde du ${formatBackupStamp(entry)} a été restaurée. Ouvrez-la avec le code qu'elle avait à cette date.`;
}

export function BackupsPanel(props: { mode: BackupsMode; onRestored: (entry: BackupEntry) => void }) {
  const { mode } = props;
  const [list, setList] = useState<BackupEntry[]>([]);
  const [autoError, setAutoError] = useState<string | null>(null);
  const [damaged, setDamaged] = useState<string | null>(null);
  const [last, setLast] = useState<BackupEntry | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [chosen, setChosen] = useState<BackupEntry | null>(null);
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);

  const load = async () => {
    try {
      setList(await backupList());
    } catch (failure) {
      setMessage(toCommandError(failure).message);
      return;
    }
    if (mode !== 'home') return;
    try {
      const status = await backupStatus();
      setAutoError(status.error);
      setDamaged(status.damaged?.message ?? null);
      setLast(status.last);
    } catch (failure) {
      setMessage(toCommandError(failure).message);
    }
  };

  useEffect(() => {
    void load();
  }, []);

  const openFolder = async () => {
    setMessage(null);
    try {
      await backupOpenFolder();
    } catch (failure) {
      setMessage(toCommandError(failure).message);
    }
  };

  const backUpNow = async () => {
    setMessage(null);
    setBusy(true);
    try {
      await backupNow();
      await load();
    } catch (failure) {
      setMessage(toCommandError(failure).message);
    } finally {
      setBusy(false);
    }
  };

  const restore = async (e: Event) => {
    e.preventDefault();
    if (!chosen) return;
    setMessage(null);
    setBusy(true);
    try {
      await backupRestore(chosen.name, code);
      setCode('');
      setChosen(null);
      setBusy(false);
      props.onRestored(chosen);
    } catch (failure) {
      setCode('');
      setMessage(toCommandError(failure).message);
      setBusy(false);
    }
  };

  const age = last ? backupAgeDays(last.date) : null;
  const warning = last === null || (age !== null && age >= backupWarningDays);

  return (
    <section aria-label="Sauvegardes" class="stack">
      {mode === 'home' ? (
        <>
          <h2>Sauvegardes</h2>
          {damaged !== null && (
            <p role="alert" class="error-line">
              {damaged}
            </p>
          )}
          {autoError !== null && (
            <p role="alert" class="error-line">
              La sauvegarde automatique a échoué : {autoError}
            </p>
          )}
          <div class="section-card" style={warning ? { borderColor: 'hsl(var(--warning))' } : undefined}>
            <div class="section-card-body" style={{ flexDirection: 'row', alignItems: 'center', flexWrap: 'wrap' }}>
              <ShieldIcon size={28} style={{ color: 'hsl(var(--primary))' }} />
              <div style={{ flex: 1, minWidth: '12rem' }}>
                <p class="muted-text" style={{ textTransform: 'uppercase', fontSize: '0.75rem' }}>
                  Dernière sauvegarde
                </p>
                <p>{last ? formatBackupStamp(last) : "Aucune pour l'instant"}</p>
                {warning && (
                  <p style={{ color: 'hsl(var(--warning-ink))', fontSize: '0.875rem' }}>
                    {last ? `Elle date de ${age} jours.` : 'Faites-en une dès maintenant.'}
                  </p>
                )}
              </div>
              <div class="row">
                <button type="button" class={primaryButton} disabled={busy} onClick={backUpNow}>
                  Sauvegarder maintenant
                </button>
                <button type="button" class={`${secondaryButton} btn-small`} onClick={openFolder}>
                  Ouvrir le dossier des sauvegardes
                </button>
              </div>
            </div>
          </div>
          <h3>Sauvegardes disponibles</h3>
        </>
      ) : (
        <>
          <hr class="rule" />
          <h2>Sauvegardes</h2>
          <div>
            <button type="button" class={`${secondaryButton} btn-small`} onClick={openFolder}>
              Ouvrir le dossier des sauvegardes
            </button>
          </div>
        </>
      )}
      {list.length === 0 ? (
        <p class="muted-text">
          Aucune sauvegarde pour l'instant.
          {mode === 'restore' &&
            " Copiez le dossier d'une sauvegarde dans le dossier des sauvegardes (bouton ci-dessus), puis revenez ici."}
        </p>
      ) : (
        <ul class="row-list">
          {list.map((entry) => {
            const stamp = formatBackupStamp(entry);
            return (
              <li key={entry.name} class="list-row">
                <div>
                  <p class="list-row-title">{stamp}</p>
                  <p class="muted-text">
                    {backupKindLabel(entry.kind)} · {formatFileSize(entry.sizeBytes)}
                  </p>
                </div>
                <button
                  type="button"
                  class={linkButton}
                  aria-label={`Restaurer la sauvegarde du ${stamp}`}
                  onClick={() => {
                    setChosen(entry);
                    setMessage(null);
                    setCode('');
                  }}
                >
                  Restaurer
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {chosen && (
        <Form draft={null} class="restore-form" onSubmit={restore}>
          <p>
            Vos données actuelles seront remplacées par celles du <strong>{formatBackupStamp(chosen)}</strong>. Une
            copie de sécurité de l'état actuel est faite avant. Il faudra ensuite rouvrir avec le code de cette
            sauvegarde.
          </p>
          <label class="field-label" for="backup-code">
            Code de cette sauvegarde
          </label>
          <input
            id="backup-code"
            class="field-input"
            type="password"
            autoComplete="off"
            value={code}
            onInput={(e) => setCode(e.currentTarget.value)}
          />
          <button type="submit" class={primaryButton} style={{ width: '100%' }} disabled={busy || code === ''}>
            Remplacer mes données par cette sauvegarde
          </button>
          <div>
            <button type="button" class={`${secondaryButton} btn-small`} onClick={() => setChosen(null)}>
              Annuler
            </button>
          </div>
        </Form>
      )}
      <ErrorLine message={message} />
    </section>
  );
}
