import '../screens.css';
import './documents.css';
import { useEffect, useMemo, useState } from 'preact/hooks';
import { billingProfileGet, contactList, patientMessageSend } from '../../commands/api';
import { toCommandError } from '../../commands/client';
import type { Contact, Patient } from '../../commands/types';
import { ErrorLine, SelectField, StatusLine, TextAreaField, TextField } from '../../components/fields';
import { ModalCard } from '../../components/dialog';
import { primaryButton, secondaryButton } from '../../components/structure';
import { practitionerFullName } from '../../lib/format';
import { useRead } from '../../lib/reads';
import { useDirectSending } from '../mail/directSending';
import { distinctValues, filterContacts, recommendationMessage, recommendRowText, selectionText } from './model';

export interface RecommendDialogProps {
  patient: Pick<Patient, 'id' | 'first_name' | 'email'>;
  onClose: () => void;
}

const title = 'Recommander un confrère';
const noContacts: Contact[] = [];

/** A message giving the patient the details of colleagues chosen from the address book. */
export function RecommendDialog({ patient, onClose }: RecommendDialogProps) {
  const contactsRead = useRead(() => contactList(null), []);
  const contacts = contactsRead.value ?? (contactsRead.error !== null ? noContacts : null);
  const profile = useRead(billingProfileGet, []).value;
  const signature = profile ? practitionerFullName(profile) : '';
  const [specialty, setSpecialty] = useState('');
  const [city, setCity] = useState('');
  const [search, setSearch] = useState('');
  const [chosen, setChosen] = useState<ReadonlySet<string>>(new Set());
  const [subject, setSubject] = useState('Confrère recommandé');
  const [message, setMessage] = useState('');
  const [typed, setTyped] = useState(false);
  const [asking, setAsking] = useState(false);
  const [sending, setSending] = useState(false);
  const [actionError, setError] = useState<string | null>(null);
  const error = actionError ?? contactsRead.error;
  const [info, setInfo] = useState<string | null>(null);
  // The message as it opened, then as last sent: anything else is not sent yet.
  const [sent, setSent] = useState({ chosen: [] as string[], subject, message: '' });

  const direct = useDirectSending();

  const all = useMemo(() => contacts ?? [], [contacts]);
  // The chosen contacts keep the address book's order, whatever the filters show.
  const picked = useMemo(() => all.filter((c) => chosen.has(c.id)), [all, chosen]);

  // Rebuilt from the choice until the user types in the message.
  useEffect(() => {
    if (!typed) setMessage(picked.length === 0 ? '' : recommendationMessage(patient, picked, signature));
  }, [picked, signature, typed]);

  const toggle = (id: string, on: boolean) => {
    const next = new Set(chosen);
    if (on) next.add(id);
    else next.delete(id);
    setChosen(next);
  };

  const email = patient.email?.trim() ?? '';
  const ready = !sending && email !== '' && picked.length > 0 && message.trim() !== '';

  const send = async () => {
    setError(null);
    setInfo(null);
    setAsking(false);
    setSending(true);
    try {
      const channel = await patientMessageSend(patient.id, subject, message);
      setSent({ chosen: [...chosen], subject, message });
      setInfo(
        channel === 'smtp'
          ? `Message envoyé à ${email}.`
          : 'Le message est ouvert dans votre messagerie : relisez-le puis envoyez-le.',
      );
    } catch (failure) {
      setError(toCommandError(failure).message);
    } finally {
      setSending(false);
    }
  };

  const shown = filterContacts(all, { specialty, city, search });
  const allOption = { value: '', label: 'Toutes' };

  const actions = asking ? (
    <div class="stack-tight">
      <p>Envoyer ce message à {email} ?</p>
      <div class="row">
        <button type="button" class={primaryButton} disabled={sending} onClick={() => void send()}>
          Confirmer l'envoi
        </button>
        <button type="button" class={secondaryButton} onClick={() => setAsking(false)}>
          Annuler l'envoi
        </button>
      </div>
    </div>
  ) : (
    <div class="row">
      <button
        type="button"
        class={primaryButton}
        disabled={!ready}
        onClick={() => (direct ? setAsking(true) : void send())}
      >
        {direct ? 'Envoyer' : "Préparer l'e-mail"}
      </button>
      <button type="button" class={secondaryButton} onClick={onClose}>
        Fermer
      </button>
    </div>
  );

  return (
    <ModalCard label={title} wide onClose={onClose} actions={actions} draft={{ title, values: { chosen: [...chosen], subject, message }, opened: sent }}>
      <h2>{title}</h2>
      <ErrorLine message={error} />
      <StatusLine text={info} tone="primary" />
      {contacts !== null && all.length === 0 && !error && (
        <p class="muted-text">Votre carnet est vide : ajoutez d'abord des contacts dans « Carnet ».</p>
      )}
      {all.length > 0 && (
        <>
          <div class="recommend-filters">
            <SelectField
              label="Spécialité"
              value={specialty}
              onChange={setSpecialty}
              options={[allOption, ...distinctValues(all, 'specialty').map((v) => ({ value: v, label: v }))]}
            />
            <SelectField
              label="Ville"
              value={city}
              onChange={setCity}
              options={[allOption, ...distinctValues(all, 'city').map((v) => ({ value: v, label: v }))]}
            />
            <TextField label="Recherche" value={search} onChange={setSearch} />
          </div>
          <div class="recommend-list" role="group" aria-label="Contacts du carnet">
            {shown.length === 0 ? (
              <p class="muted-text">Aucun contact ne correspond.</p>
            ) : (
              shown.map((c) => (
                <label key={c.id} class="check">
                  <input
                    type="checkbox"
                    checked={chosen.has(c.id)}
                    onChange={(e) => toggle(c.id, e.currentTarget.checked)}
                  />
                  {recommendRowText(c)}
                </label>
              ))
            )}
          </div>
          <p class="muted-text">{selectionText(picked.length)}</p>
        </>
      )}
      <TextField label="Objet" value={subject} onChange={setSubject} />
      <TextAreaField
        label="Message"
        rows={10}
        value={message}
        onChange={(v) => {
          setTyped(true);
          setMessage(v);
        }}
      />
      {email === '' && (
        <p class="error-line">
          Ce patient n'a pas d'adresse e-mail dans son dossier : ajoutez-la pour lui envoyer ce message.
        </p>
      )}
    </ModalCard>
  );
}
