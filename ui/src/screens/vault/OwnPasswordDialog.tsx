import { useState } from 'preact/hooks';
import { practitionerChooseCode } from '../../commands/api';
import { toCommandError } from '../../commands/client';
import { ModalCard } from '../../components/dialog';
import { ErrorLine, TextField } from '../../components/fields';
import { primaryButton } from '../../components/structure';
import { useLockoutWait, waitText } from './lockoutWait';
import { Form } from '../../components/Form';

/** Over every screen while a profile still has its provisional password; it cannot be closed. */
export function OwnPasswordDialog(props: { done: () => void }) {
  const [code, setCode] = useState('');
  const [again, setAgain] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const wait = useLockoutWait();

  const submit = async (e: Event) => {
    e.preventDefault();
    if (wait.left > 0 || busy) return;
    setError(null);
    if ([...code].length < 8) {
      setError('Le nouveau mot de passe doit avoir au moins 8 caractères.');
      return;
    }
    if (code !== again) {
      setError('Les deux saisies du nouveau mot de passe ne sont pas identiques.');
      return;
    }
    setBusy(true);
    try {
      await practitionerChooseCode(code);
      props.done();
    } catch (failure) {
      const refused = toCommandError(failure);
      if (!wait.follow(refused)) setError(refused.message);
    } finally {
      setBusy(false);
    }
  };

  return (
    // No onClose: neither Escape nor the backdrop lets the profile past this.
    <ModalCard label="Choisir mon mot de passe" initialFocus={(d) => d.querySelector('input')} draft={null}>
      <Form draft={null} onSubmit={submit}>
        <h2>Choisissez votre mot de passe personnel</h2>
        <p class="muted-text">
          Le mot de passe que vous avez reçu est provisoire : le titulaire le connaît. Choisissez-en un qui n'est qu'à
          vous, il ouvrira votre profil à chaque démarrage.
        </p>
        <TextField
          label="Nouveau mot de passe (8 caractères au moins)"
          type="password"
          autoComplete="new-password"
          value={code}
          onChange={setCode}
        />
        <TextField
          label="Nouveau mot de passe, une seconde fois"
          type="password"
          autoComplete="new-password"
          value={again}
          onChange={setAgain}
        />
        <ErrorLine message={wait.left > 0 ? waitText(wait.left) : error} />
        <button type="submit" class={primaryButton} disabled={busy || wait.left > 0}>
          Enregistrer mon mot de passe
        </button>
      </Form>
    </ModalCard>
  );
}
