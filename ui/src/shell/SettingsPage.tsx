import { useEffect, useState } from 'preact/hooks';
import { practitionerState } from '../commands/api';
import type { BackupEntry, Practitioner } from '../commands/types';
import { BackToTopButton } from '../components/BackToTopButton';
import { ErrorLine, SelectField } from '../components/fields';
import { PageHeader, SectionCard } from '../components/structure';
import { useRead } from '../lib/reads';
import { canUseAccounting } from '../lib/rights';
import {
  defaultNoteMode,
  followUpEnabled,
  readKey,
  setDefaultNoteMode,
  setFollowUpEnabled,
  storageKeys,
  writeKey,
  type NoteMode,
} from '../lib/storage';
import { AccountingSettings } from '../screens/accounting/AccountingSettings';
import { ChangePasswordSettings } from '../screens/vault/ChangePasswordSettings';
import { AppointmentTypesPanel } from '../screens/agenda/AppointmentTypesPanel';
import { BackupsPanel } from '../screens/backups/BackupsPanel';
import { ExchangeSettings } from '../screens/exchange/ExchangeSettings';
import { InvoiceSettings } from '../screens/billing/BillingSettings';
import { InvoiceMailTextPanel } from '../screens/mail/InvoiceMailTextPanel';
import { MailModePanel } from '../screens/mail/MailModePanel';
import { ReminderSettingsPanel } from '../screens/mail/ReminderSettingsPanel';
import { FollowUpSettings } from '../screens/patients/consultations/FollowUpSettings';
import { FeeDocumentsPanel } from '../screens/fees/FeeDocumentsPanel';
import { PractitionersSettings } from '../screens/practitioners/PractitionersSettings';
import { AppearanceSettings } from '../theme/AppearanceSettings';
import { LockBackgroundSettings } from '../theme/LockBackgroundSettings';
import { UpdateSettings } from '../screens/updates/UpdateSettings';
import { useLeaveGuard } from './LeaveGuard';
import { defaultSection, isSectionId, visibleSections, type SectionId } from './navigation';

function NoteModePanel() {
  const [mode, setMode] = useState<NoteMode>(defaultNoteMode);
  return (
    <SectionCard title="Type de note des nouvelles consultations">
      <SelectField
        label="Type de note"
        value={mode}
        options={[
          { value: 'clinical', label: 'Note clinique (texte libre)' },
          { value: 'structured', label: 'Questionnaire structuré' },
        ]}
        onChange={(v) => {
          const next: NoteMode = v === 'structured' ? 'structured' : 'clinical';
          setMode(next);
          setDefaultNoteMode(next);
        }}
      />
    </SectionCard>
  );
}

function FollowUpPanel() {
  const [enabled, setEnabled] = useState(followUpEnabled);
  return (
    <FollowUpSettings
      enabled={enabled}
      onToggle={(on) => {
        setEnabled(on);
        setFollowUpEnabled(on);
      }}
    />
  );
}

/** The practitioners and, under them, the fee documents, drawn anew after each change of a practitioner or relation. */
function PractitionersSection() {
  const [round, setRound] = useState(0);
  return (
    <>
      <PractitionersSettings onFeesChanged={() => setRound((n) => n + 1)} />
      <FeeDocumentsPanel key={round} />
    </>
  );
}

type Profile = { status: 'loading' } | { status: 'known'; active: Practitioner } | { status: 'failed'; message: string };

/** `active` is null when the profile could not be read: the panels that need it stay away. */
function Panels(props: { section: SectionId; active: Practitioner | null; onRestored: (entry: BackupEntry) => void }) {
  const { active } = props;
  switch (props.section) {
    case 'cabinet':
      return <InvoiceSettings />;
    case 'email':
      // Until the profile is known the account is shown editable; the native side checks it again.
      return (
        <>
          <MailModePanel canEditAccount={active === null || active.role === 'titulaire'} />
          <InvoiceMailTextPanel />
        </>
      );
    case 'agenda':
      return (
        <>
          <ReminderSettingsPanel />
          <AppointmentTypesPanel />
        </>
      );
    case 'consultations':
      return (
        <>
          <NoteModePanel />
          <FollowUpPanel />
        </>
      );
    case 'praticiens':
      return <PractitionersSection />;
    case 'apparence':
      return (
        <>
          <AppearanceSettings profileId={active?.id ?? null} />
          <LockBackgroundSettings />
        </>
      );
    case 'maj':
      return <UpdateSettings />;
    case 'compta':
      return <AccountingSettings />;
    case 'motdepasse':
      return active && <ChangePasswordSettings asProfile={active.role !== 'titulaire'} />;
    case 'sauvegardes':
      return <BackupsPanel mode="home" onRestored={props.onRestored} />;
    case 'migration':
      return <ExchangeSettings />;
  }
}

/** The settings: a list of sections and the panels of the current one. */
export function SettingsPage(props: { onRestored: (entry: BackupEntry) => void }) {
  const read = useRead(practitionerState, []);
  const profile: Profile =
    read.error !== null
      ? { status: 'failed', message: read.error }
      : read.value
        ? { status: 'known', active: read.value.active }
        : { status: 'loading' };
  const [current, setCurrent] = useState<SectionId>(() => {
    const stored = readKey(storageKeys.settingsTab);
    return isSectionId(stored) ? stored : defaultSection;
  });
  const [panelColumn, setPanelColumn] = useState<HTMLElement | null>(null);

  const known = profile.status === 'known' ? profile.active : null;
  const sections = visibleSections(
    known ? { titulaire: known.role === 'titulaire', accounting: canUseAccounting(known) } : null,
  );
  const shown = sections.some((s) => s.id === current);

  // A section hidden once the profile is known (or could not be read) gives way to the first one.
  useEffect(() => {
    if (profile.status !== 'loading' && !shown) setCurrent(defaultSection);
  }, [profile.status, shown]);

  const guard = useLeaveGuard();
  const choose = (id: SectionId) => {
    const open = () => {
      setCurrent(id);
      panelColumn?.scrollTo({ top: 0 });
      writeKey(storageKeys.settingsTab, id);
    };
    // Another section leaves the panels of this one.
    if (id === current) open();
    else guard.leave(open);
  };

  return (
    <div class="settings-page">
      <PageHeader title="Réglages" subtitle="Choisissez une rubrique à gauche." />
      <div class="settings-grid">
        <nav class="settings-nav" aria-label="Rubriques des réglages">
          <ul>
            {sections.map((s) => {
              const Icon = s.icon;
              const isCurrent = s.id === current;
              return (
                <li key={s.id}>
                  <button
                    type="button"
                    class="settings-item"
                    aria-current={isCurrent ? 'page' : undefined}
                    onClick={() => choose(s.id)}
                  >
                    <Icon size={18} />
                    {s.label}
                  </button>
                </li>
              );
            })}
          </ul>
        </nav>
        <div class="settings-panels" ref={setPanelColumn}>
          {profile.status === 'failed' && <ErrorLine message={profile.message} />}
          {profile.status !== 'loading' && shown && (
            <Panels section={current} active={known} onRestored={props.onRestored} />
          )}
          <BackToTopButton target={panelColumn} />
        </div>
      </div>
      {guard.dialog}
    </div>
  );
}
