// What a screen offers to the open profile. The native side applies the same
// rules again; these only decide what is shown or enabled.
import type { Practitioner } from '../commands/types';

export type Active = Pick<Practitioner, 'id' | 'role'> & Partial<Practitioner>;

/** Null (state not loaded yet) counts as the titulaire, as the screens' forms expect. */
export function actsAsTitulaire(active: Active | null): boolean {
  return active === null || active.role === 'titulaire';
}

const ownedBy = (owner: string | null | undefined, active: Active | null) =>
  owner === null || owner === undefined || owner === '' || owner === active?.id;

export function canEditPatient(active: Active | null, patient: { owner_practitioner_id?: string | null }): boolean {
  return actsAsTitulaire(active) || active?.patients_scope === 'write' || ownedBy(patient.owner_practitioner_id, active);
}

export function canDeletePatient(active: Active | null, patient: { owner_practitioner_id?: string | null }): boolean {
  return actsAsTitulaire(active) || ownedBy(patient.owner_practitioner_id, active);
}

export function canEditConsultation(active: Active | null, record: { practitioner_id?: string | null }): boolean {
  return actsAsTitulaire(active) || ownedBy(record.practitioner_id, active);
}

export function canEditAppointment(active: Active | null, appointment: { practitioner_id?: string | null }): boolean {
  return actsAsTitulaire(active) || ownedBy(appointment.practitioner_id, active) || active?.agenda_scope === 'write';
}

export function canUseAccounting(active: Active | null): boolean {
  return actsAsTitulaire(active) || active?.compta_scope === 'own';
}
