import { useEffect, useRef, useState } from 'preact/hooks';
import { followupsDue, practitionerState, reminderDue, reminderSettingsGet } from '../commands/api';
import type { BackupEntry } from '../commands/types';
import { BackToTopButton } from '../components/BackToTopButton';
import { keepFocusAcrossRedraws } from '../components/focus';
import { PadlockIcon } from '../components/icons';
import { Logo } from '../components/Logo';
import { NotAvailable, PageHeader } from '../components/structure';
import { roleLabels } from '../lib/labels';
import { setNoteOwner } from '../lib/pendingSaves';
import { useRead } from '../lib/reads';
import { canUseAccounting } from '../lib/rights';
import { followUpEnabled, storageKeys, writeKey } from '../lib/storage';
import { OwnPasswordDialog } from '../screens/vault/OwnPasswordDialog';
import { AccountingScreen } from '../screens/accounting/AccountingScreen';
import { AgendaScreen } from '../screens/agenda/AgendaScreen';
import { InvoicesScreen } from '../screens/billing/InvoicesScreen';
import { ContactsScreen } from '../screens/documents/ContactsScreen';
import { TemplatesScreen } from '../screens/documents/TemplatesScreen';
import { NotificationsScreen, type NoticeReads } from '../screens/mail/NotificationsScreen';
import { ConsultationScreen } from '../screens/patients/consultations/ConsultationScreen';
import { PatientFileScreen } from '../screens/patients/PatientFileScreen';
import { PatientFormScreen } from '../screens/patients/PatientFormScreen';
import { PatientsScreen } from '../screens/patients/PatientsScreen';
import { UserManual } from '../screens/manual/UserManual';
import { UpdateBanner } from '../screens/updates/UpdateBanner';
import { applyPalette, paletteForProfile, saveLastPalette } from '../theme/palettes';
import {
  badgeLabel,
  closingSoonTexts,
  followUpsToDo,
  highlightedEntry,
  initialRoute,
  visibleMenu,
  type MenuId,
  type ViewRoute,
} from './navigation';
import { ToldNotice, useLeaveGuard } from './LeaveGuard';
import { SettingsPage } from './SettingsPage';

/** A route without its screen (a file's route that lost its id): a plain panel. */
function Placeholder({ title }: { title: string }) {
  return (
    <>
      <PageHeader title={title} />
      <NotAvailable title={title} />
    </>
  );
}

/** The open store: side menu, notices and the screen of the current route. */
export function AppShell(props: { lock: () => void; refresh: () => void; restored?: (entry: BackupEntry) => void }) {
  const [route, setRoute] = useState<ViewRoute>(initialRoute);
  // Read again at each change of screen; a `locked` reply locks the page.
  const profile = useRead(practitionerState, [route.name], {
    then: (next) => {
      setNoteOwner(next.active.id);
      const palette = paletteForProfile(next.active.id);
      saveLastPalette(palette);
      applyPalette(palette);
    },
    otherwise: (failure) => failure.code === 'locked' && props.lock(),
  });
  const state = profile.error === null ? profile.value : null;
  // What the menu's badge counts, as this shell or the notifications screen
  // asked it; read only when handed over.
  const noticeReads = useRef<NoticeReads | null>(null);
  const badge = useRead(
    async () => {
      const reads = noticeReads.current!;
      const reminders = reads.reminders.then(
        (list) => list.length,
        () => 0,
      );
      const followUps = reads.followUps ? reads.followUps.then(followUpsToDo, () => 0) : Promise.resolve(0);
      const [a, b] = await Promise.all([reminders, followUps]);
      return a + b;
    },
    [],
    { when: false },
  );
  const reminderSetting = useRead(
    () => noticeReads.current!.settings.then((s) => s.enabled !== false, () => true),
    [],
    { when: false },
  );
  const countBadge = (reads: NoticeReads) => {
    noticeReads.current = reads;
    void badge.reload();
    void reminderSetting.reload();
  };
  const remindersOn = reminderSetting.value ?? true;
  // Which entries the menu holds depends on the profile and the reminders'
  // setting: it is drawn once both have answered, so no entry moves under
  // the pointer as they arrive.
  const profileKnown = profile.value !== null || profile.error !== null;
  const remindersKnown = reminderSetting.value !== null;

  // A thing drawn again elsewhere keeps the focus it held (the lock screens have none such).
  useEffect(keepFocusAcrossRedraws, []);

  useEffect(() => {
    // The notifications screen reads these lists itself and hands its reads over.
    if (route.name !== 'notifications') {
      countBadge({
        reminders: reminderDue(),
        followUps: followUpEnabled() ? followupsDue() : null,
        settings: reminderSettingsGet(),
      });
    }
  }, [route.name]);

  const active = state?.active ?? null;
  const followUpOn = followUpEnabled();
  // Fail closed: an unknown profile is offered no accounting.
  const menu = visibleMenu({ remindersOn, followUpOn, accounting: active !== null && canUseAccounting(active) });
  const highlighted = highlightedEntry(route.name);
  const notices = active && state?.closing_soon?.length ? closingSoonTexts(state.closing_soon, active.id) : [];
  const mustChoose = active !== null && active.role !== 'titulaire' && active.must_change_code;
  const guard = useLeaveGuard();
  // A menu entry leaves the screen; its own entry only draws it again.
  const go = (id: MenuId) => (id === route.name ? setRoute({ name: id }) : guard.leave(() => setRoute({ name: id })));

  let screen;
  const id = route.id;
  if (route.name === 'patients') {
    screen = (
      <PatientsScreen
        active={active}
        onOpen={(p) => setRoute({ name: 'patient', id: p })}
        onNew={() => setRoute({ name: 'patient-new' })}
      />
    );
  } else if (route.name === 'patient-new') {
    screen = (
      <PatientFormScreen
        key="new"
        onSaved={(p) => setRoute({ name: 'patient', id: p })}
        onCancel={() => setRoute({ name: 'patients' })}
      />
    );
  } else if (route.name === 'patient-edit' && id) {
    screen = (
      <PatientFormScreen
        key={`edit-${id}`}
        id={id}
        onSaved={(p) => setRoute({ name: 'patient', id: p })}
        onCancel={() => setRoute({ name: 'patient', id })}
      />
    );
  } else if (route.name === 'patient' && id) {
    screen = (
      <PatientFileScreen
        key={id}
        id={id}
        onBack={() => setRoute({ name: 'patients' })}
        onEdit={() => setRoute({ name: 'patient-edit', id })}
        onOpenConsultation={(c) => setRoute({ name: 'consultation', patientId: id, id: c ?? undefined })}
        onDeleted={() => setRoute({ name: 'patients' })}
      />
    );
  } else if (route.name === 'consultation' && route.patientId) {
    const patientId = route.patientId;
    screen = (
      <ConsultationScreen
        key={`${patientId}-${id ?? 'new'}`}
        patientId={patientId}
        id={id}
        onBack={() => setRoute({ name: 'patient', id: patientId })}
      />
    );
  } else if (route.name === 'agenda') {
    screen = <AgendaScreen remindersOn={remindersOn} onOpenPatient={(p) => setRoute({ name: 'patient', id: p })} />;
  } else if (route.name === 'invoices') screen = <InvoicesScreen />;
  else if (route.name === 'contacts') screen = <ContactsScreen />;
  else if (route.name === 'templates') screen = <TemplatesScreen />;
  else if (route.name === 'compta') {
    screen = (
      <AccountingScreen
        onOpenSettings={() => {
          // The settings page opens on the section stored here; a failed write only opens another one.
          writeKey(storageKeys.settingsTab, 'compta');
          setRoute({ name: 'settings' });
        }}
      />
    );
  } else if (route.name === 'settings') screen = <SettingsPage onRestored={props.restored ?? (() => props.refresh())} />;
  else if (route.name === 'manual') screen = <UserManual />;
  else if (route.name === 'notifications') {
    screen = (
      <NotificationsScreen onOpenPatient={(p) => setRoute({ name: 'patient', id: p })} onRead={countBadge} />
    );
  }
  else screen = <Placeholder title="Talvero Zuvi" />;

  return (
    <div class="shell">
      <aside class="sidebar" inert={mustChoose}>
        <div class="sidebar-logo">
          <Logo width={150} invert />
        </div>
        {profileKnown && remindersKnown && (
          <nav class="menu" aria-label="Navigation principale">
            <ul>
              {menu.map((entry) => {
                const Icon = entry.icon;
                const current = entry.id === highlighted;
                const count = entry.id === 'notifications' ? (badge.value ?? 0) : 0;
                return (
                  <li key={entry.id}>
                    <button
                      type="button"
                      class="menu-item"
                      aria-current={current ? 'page' : undefined}
                      onClick={() => go(entry.id)}
                    >
                      <span class="menu-dot" aria-hidden="true" />
                      <Icon />
                      <span class="menu-label">{entry.label}</span>
                      {count > 0 && (
                        <span class="menu-badge" aria-label={badgeLabel(count)}>
                          {count}
                        </span>
                      )}
                    </button>
                  </li>
                );
              })}
            </ul>
          </nav>
        )}
        {active && active.role !== 'titulaire' && (
          <div class="profile-box" role="group" aria-label="Profil ouvert">
            <p class="profile-box-name" title={active.display_name}>
              {active.display_name}
            </p>
            <p class="profile-box-role">{roleLabels[active.role] ?? active.role}</p>
          </div>
        )}
        <button type="button" class="lock-now" onClick={props.lock}>
          <PadlockIcon />
          Verrouiller maintenant
        </button>
      </aside>
      <main class={route.name === 'settings' ? 'content is-settings' : 'content'} inert={mustChoose}>
        <div class="content-inner">
          <UpdateBanner />
          {active && <ToldNotice reader={active.id} />}
          {notices.length > 0 && (
            <div role="status" class="notice-warning">
              {notices.map((text, i) => (
                <p key={i}>{text}</p>
              ))}
            </div>
          )}
          {screen}
        </div>
        <BackToTopButton />
      </main>
      {mustChoose && <OwnPasswordDialog done={() => void profile.reload()} />}
      {guard.dialog}
    </div>
  );
}
