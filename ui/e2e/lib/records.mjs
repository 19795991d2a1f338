// The records the tests create through the host: every key of the page's
// forms, each an empty text unless given.

export const patientKeys = [
  'first_name', 'last_name', 'date_of_birth', 'sex', 'phone', 'email', 'address_line', 'postal_code', 'city',
  'profession', 'weight_kg', 'height_cm', 'emergency_contact_name', 'emergency_contact_phone', 'gp_name',
  'gp_first_name', 'gp_phone', 'gp_email', 'history_medical', 'history_surgical', 'history_trauma',
  'history_family', 'allergies', 'current_treatments', 'general_note',
];

export const consultationKeys = [
  'consultation_date', 'reason', 'reason_category', 'anamnesis_text', 'clinical_assessment', 'treatment_performed',
  'advice_given', 'follow_up_date', 'status', 'note_mode', 'triage_answers',
];

export const blank = (keys, values) => ({ ...Object.fromEntries(keys.map((k) => [k, ''])), ...values });
