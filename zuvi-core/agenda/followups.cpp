/*
 * Lists the acting practitioner's due reminders and follow-ups, and writes or clears the
 * timestamps that move records on and off those lists. SQLite does the date filtering and day
 * counting from a bound text date, which check_today tests before either query runs. The row
 * mappers fill plain structs and the JSON functions write them out key by key. The two marking
 * functions load the record first, compare its practitioner with the acting one, then update by
 * id, and changed_one turns the row count into success or an error.
 */
#include "agenda/followups.hpp"

#include "agenda/agenda.hpp"
#include "db/data.hpp"
#include "db/ids.hpp"
#include "db/records.hpp"
#include "patients/consultations.hpp"

namespace zuvi::agenda {

namespace {

using records::opt_json;
using records::opt_text_of;
using records::text_of;

// Null, not text, or empty: absent.
std::optional<std::string> filled_of(const Row& row, const char* col) {
    auto v = opt_text_of(row, col);
    if (v && v->empty()) return std::nullopt;
    return v;
}

// Reads the signed day count computed in SQL; a missing, null or non-integer column gives 0, the
// same value as a date of today.
std::int64_t days_of(const Row& row) {
    auto it = row.find("days_until");
    if (it == row.end() || !it->second.is_number_integer()) return 0;
    // Above INT64_MAX the conversion would change the sign: 9223372036854775808 would read as a
    // negative count.
    if (it->second.is_number_unsigned() && it->second.get<std::uint64_t>() > INT64_MAX) return 0;
    return it->second.get<std::int64_t>();
}

// ISO dates sort as text in calendar order, so the plain comparisons work. With today 2026-03-10
// and a delay of 2, the upper bound is 2026-03-12 and days_until runs from 0 to 2. The inner join
// drops an appointment without a patient, while the LEFT JOIN keeps one without a type.
constexpr const char* kRemindersSql =
    "SELECT a.id AS id, a.patient_id AS patient_id, p.first_name || ' ' || p.last_name AS patient_name, "
    "p.email AS email, a.date AS date, a.start_time AS start_time, t.name AS type_name, "
    "CAST(julianday(a.date) - julianday(?1) AS INTEGER) AS days_until "
    "FROM appointments a JOIN patients p ON p.id = a.patient_id LEFT JOIN appointment_types t ON t.id = a.type_id "
    "WHERE a.practitioner_id = ?3 AND a.status = 'planned' AND a.reminder_sent_at IS NULL AND a.date >= ?1 "
    "AND a.date <= date(?1, '+' || ?2 || ' days') ORDER BY a.date, a.start_time";

// Open: within the window, the patient's latest consultation, and no
// appointment (any practitioner's, not cancelled) after it. Done: marked
// within the last days, whatever followed.
constexpr const char* kFollowUpsSql =
    "SELECT c.id AS id, c.patient_id AS patient_id, p.first_name || ' ' || p.last_name AS patient_name, "
    "p.email AS email, p.phone AS phone, c.follow_up_done_at AS done_at, c.consultation_date AS consultation_date, "
    "c.follow_up_date AS follow_up_date, c.reason AS reason, "
    "CAST(julianday(c.follow_up_date) - julianday(?1) AS INTEGER) AS days_until "
    "FROM consultations c JOIN patients p ON p.id = c.patient_id "
    "WHERE c.practitioner_id = ?5 AND c.follow_up_date IS NOT NULL AND ( "
    "(c.follow_up_done_at IS NULL AND c.follow_up_date >= date(?1, '-' || ?2 || ' days') "
    "AND c.follow_up_date <= date(?1, '+' || ?3 || ' days') "
    "AND NOT EXISTS (SELECT 1 FROM consultations c2 WHERE c2.patient_id = c.patient_id "
    "AND (c2.consultation_date > c.consultation_date OR (c2.consultation_date = c.consultation_date "
    "AND c2.created_at > c.created_at))) "
    "AND NOT EXISTS (SELECT 1 FROM appointments a WHERE a.patient_id = c.patient_id AND a.status <> 'cancelled' "
    "AND a.date > c.consultation_date)) "
    "OR (c.follow_up_done_at IS NOT NULL AND date(c.follow_up_done_at) >= date(?1, '-' || ?4 || ' days'))) "
    "ORDER BY c.follow_up_date, p.last_name";

// SQLite's date() gives NULL for text it cannot parse, and the comparisons would then match no
// row: a bad date would look like an empty list instead of an error.
Result<void, DomainError> check_today(std::string_view today) {
    if (!data::parse_date(today)) return err(data::field_error("Date", "date invalide"));
    return {};
}

Result<void, DomainError> changed_one(const DbResult<std::uint64_t>& done) {
    if (!done) return err(domain::from_db_error(done.error()));
    if (done.value() == 0) return err(DomainError::not_found());
    return {};
}

}  // namespace

// The values are positional and must follow the field order of ReminderDue; neighbouring fields
// share a type, so a swap would still compile.
ReminderDue map_reminder_row(const Row& row) {
    return ReminderDue{text_of(row, "id"),   text_of(row, "patient_id"), text_of(row, "patient_name"),
                       filled_of(row, "email"), text_of(row, "date"),    text_of(row, "start_time"),
                       opt_text_of(row, "type_name"), days_of(row)};
}

FollowUpDue map_followup_row(const Row& row) {
    FollowUpDue f;
    f.consultation_id = text_of(row, "id");
    f.patient_id = text_of(row, "patient_id");
    f.patient_name = text_of(row, "patient_name");
    f.email = filled_of(row, "email");
    f.phone = filled_of(row, "phone");
    f.done_at = opt_text_of(row, "done_at");
    // Derived from the stamp alone, so the flag and done_at cannot disagree.
    f.done = f.done_at.has_value();
    f.consultation_date = text_of(row, "consultation_date");
    f.follow_up_date = text_of(row, "follow_up_date");
    f.reason = filled_of(row, "reason");
    f.days_until = days_of(row);
    return f;
}

Json reminder_to_json(const ReminderDue& r) {
    Json j = Json::object();
    j["id"] = r.id;
    j["patient_id"] = r.patient_id;
    j["patient_name"] = r.patient_name;
    j["email"] = opt_json(r.email);
    j["date"] = r.date;
    j["start_time"] = r.start_time;
    j["type_name"] = opt_json(r.type_name);
    j["days_until"] = r.days_until;
    return j;
}

Json followup_to_json(const FollowUpDue& f) {
    Json j = Json::object();
    j["consultation_id"] = f.consultation_id;
    j["patient_id"] = f.patient_id;
    j["patient_name"] = f.patient_name;
    j["email"] = opt_json(f.email);
    j["phone"] = opt_json(f.phone);
    j["done"] = f.done;
    j["done_at"] = opt_json(f.done_at);
    j["consultation_date"] = f.consultation_date;
    j["follow_up_date"] = f.follow_up_date;
    j["reason"] = opt_json(f.reason);
    j["days_until"] = f.days_until;
    return j;
}

DomainResult<std::vector<ReminderDue>> reminders_due(const Db& db, std::string_view today, std::uint64_t delay_days) {
    ZUVI_TRY(check_today(today));
    // The range is tested on the unsigned value, before the cast to a signed one for the binding.
    // A delay of 1 covers today and tomorrow.
    if (delay_days < 1 || delay_days > 14) return err(data::field_error("Délai de rappel", "entre 1 et 14 jours"));
    auto rows = db::query(db, kRemindersSql,
                          {Json(std::string(today)), Json(static_cast<std::int64_t>(delay_days)),
                           Json(db::acting_practitioner(db))});
    if (!rows) return err(domain::from_db_error(rows.error()));
    std::vector<ReminderDue> out;
    out.reserve(rows->size());
    for (const Row& r : rows.value()) out.push_back(map_reminder_row(r));
    return out;
}

Result<void, DomainError> mark_reminder_sent(const Db& db, std::string_view id) {
    auto a = get(db, id);
    if (!a) return err(std::move(a).error());
    // Even a right to change a colleague's agenda does not send its reminders.
    if (a->practitioner_id != db::acting_practitioner(db)) return err(DomainError::not_found());
    // The statement tests the id alone, so a second call replaces the first stamp with a new one.
    return changed_one(db::execute(db, "UPDATE appointments SET reminder_sent_at = clock_now() WHERE id = ?1",
                                   {Json(std::string(id))}));
}

DomainResult<std::vector<FollowUpDue>> followups_due(const Db& db, std::string_view today) {
    ZUVI_TRY(check_today(today));
    // The binding order matches ?1 to ?5 in the query. With today 2026-03-10, open follow-ups run
    // from 2026-01-09 (60 days back) to 2026-04-09 (30 days ahead), and done ones need a mark
    // dated 2026-01-09 or later.
    auto rows = db::query(db, kFollowUpsSql,
                          {Json(std::string(today)), Json(kFollowUpPastDays), Json(kFollowUpAheadDays),
                           Json(kFollowUpDoneDays), Json(db::acting_practitioner(db))});
    if (!rows) return err(domain::from_db_error(rows.error()));
    std::vector<FollowUpDue> out;
    out.reserve(rows->size());
    for (const Row& r : rows.value()) out.push_back(map_followup_row(r));
    return out;
}

Result<void, DomainError> set_followup_done(const Db& db, std::string_view consultation_id, bool done) {
    auto c = consultations::get(db, consultation_id);
    if (!c) return err(std::move(c).error());
    // A colleague's consultation gets NotFound, the same error changed_one gives when no row
    // matched.
    if (c->practitioner_id != db::acting_practitioner(db)) return err(DomainError::not_found());
    // Marking needs a follow-up date, and without one no row matches. Unmarking has no such
    // condition, and it succeeds on a consultation never marked, since SQLite counts a matched row
    // even when its value stays null.
    const char* sql = done ? "UPDATE consultations SET follow_up_done_at = clock_now() WHERE id = ?1 AND "
                             "follow_up_date IS NOT NULL"
                           : "UPDATE consultations SET follow_up_done_at = NULL WHERE id = ?1";
    return changed_one(db::execute(db, sql, {Json(std::string(consultation_id))}));
}

}  // namespace zuvi::agenda
