import { useState } from 'preact/hooks';
import { practitionerChangeMyPin, vaultChangeCode } from '../../commands/api';
import { toCommandError } from '../../commands/client';
import { ErrorLine, StatusLine, TextField } from '../../components/fields';
import { Form } from '../../components/Form';
import { SectionCard, primaryButton } from '../../components/structure';
import { useLockoutWait, waitText } from './lockoutWait';

/**
 * Changes the opening code (the titulaire) or the open profile's own password
 * (`asProfile`). The native side judges the new code.
 */
export function ChangePasswordSettings({ asProfile }: { asProfile: boolean }) {
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [confirm, setConfirm] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState(false);
  const wait = useLockoutWait();

  const submit = async (e: Event) => {
    e.preventDefault();
    if (wait.left > 0 || busy) return;
    setError(null);
    setDone(false);
    if (current === '') {
      setError('Saisissez votre mot de passe actuel.');
      return;
    }
    if (next !== confirm) {
      setError('Les deux nouveaux mots de passe ne sont pas identiques.');
      return;
    }
    if (next === current) {
      setError("Le nouveau mot de passe est identique à l'actuel.");
      return;
    }
    setBusy(true);
    try {
      if (asProfile) await practitionerChangeMyPin(current, next);
      else await vaultChangeCode(current, next);
      setCurrent('');
      setNext('');
      setConfirm('');
      setDone(true);
    } catch (failure) {
      const refused = toCommandError(failure);
      if (!wait.follow(refused)) setError(refused.message);
    } finally {
      setBusy(false);
    }
  };

  const intro = asProfile
    ? "C'est le mot de passe de votre profil, que vous saisissez à l'ouverture du logiciel."
    : "C'est le mot de passe que vous saisissez à l'ouverture du logiciel.";
  const notes = asProfile
    ? ['Vos données ne changent pas.']
    : [
        'Vos données et votre clé de secours ne changent pas.',
        'Une sauvegarde neuve est faite aussitôt, protégée par le nouveau mot de passe.',
        "Une ancienne sauvegarde se restaure avec le mot de passe qui la protégeait à l'époque.",
      ];

  const title = 'Changer le mot de passe';
  return (
    <SectionCard title={title}>
      <Form draft={{ title, values: [current, next, confirm], opened: ['', '', ''] }} class="stack" onSubmit={submit}>
        <p class="muted-text">
          {intro} Au moins 8 caractères : une phrase de plusieurs mots est encore plus sûre.
        </p>
        <TextField label="Mot de passe actuel" type="password" autoComplete="current-password" value={current} onChange={setCurrent} />
        <TextField label="Nouveau mot de passe" type="password" autoComplete="new-password" value={next} onChange={setNext} />
        <TextField
          label="Confirmer le nouveau mot de passe"
          type="password"
          autoComplete="new-password"
          value={confirm}
          onChange={setConfirm}
        />
        <ErrorLine message={wait.left > 0 ? waitText(wait.left) : error} />
        <StatusLine tone="primary" text={done ? 'Mot de passe changé. Utilisez-le dès la prochaine ouverture.' : null} />
        <div>
          <button type="submit" class={primaryButton} disabled={busy || wait.left > 0}>
            Changer le mot de passe
          </button>
        </div>
        <ul class="muted-text" style={{ margin: 0, paddingLeft: '1.25rem' }}>
          {notes.map((n) => (
            <li key={n}>{n}</li>
          ))}
        </ul>
      </Form>
    </SectionCard>
  );
}
