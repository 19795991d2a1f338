/*
 * Merges the content of an exchange file into the practice's store without overwriting the records
 * already there. A `Merge` walks fixed stages: the profile, then patients, notes, contacts,
 * invoices and templates, with the keys of stored records read before the kind that needs them.
 * Patients come before notes and invoices because these find their patient through the references
 * that the patient stage collects. `step` takes one small piece of work, `batch` groups steps into
 * one timed transaction, and `exchange_import` repeats batches, releasing the session lock between
 * them. Refused elements are counted and passed over, while failed reads stop the merge.
 */
#include "exchange/import.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <thread>

#include "backups/backup.hpp"
#include "backups/restore.hpp"
#include "base/fsio.hpp"
#include "base/text.hpp"
#include "billing/import.hpp"
#include "billing/profile.hpp"
#include "db/access.hpp"
#include "db/activity.hpp"
#include "documents/templates.hpp"
#include "exchange/envelope.hpp"
#include "exchange/export.hpp"
#include "patients/consultations.hpp"
#include "patients/patients.hpp"
#include "vault/store.hpp"

namespace zuvi::exchange {

namespace {

// The members `merge_profile` copies from the file's profile; whatever else the profile holds is
// ignored.
constexpr std::array<const char*, 14> kProfileMembers = {
    "practitioner_name", "title", "practice_name", "address_line", "postal_code", "city", "phone",
    "email", "siret", "adeli", "rpps", "mentions", "default_act_label", "default_amount"};

// The order matters: `merge_note` assigns `texts[0]` to `texts[4]` by position, and
// `read_note_keys` lists the stored fields in the same order. Changing it in one place would put
// texts in the wrong fields or stop stored notes from matching.
constexpr std::array<const char*, 5> kConsultationTexts = {"reason", "anamnesis_text", "clinical_assessment",
                                                           "treatment_performed", "advice_given"};

// Folds a member that `read_text` gives nothing for into "", for fields where the create that
// follows decides whether an empty value is acceptable.
std::string text_or_empty(const Json& element, std::string_view member) {
    return read_text(element, member).value_or(std::string());
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Splits at `sep` bytes; empty pieces kept.
std::vector<std::string_view> split(std::string_view s, char sep) {
    // The pieces are views into `s`, so its buffer must outlive them.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // Running to `i == s.size()` closes the last piece without a trailing separator: "a,,b" gives
    // "a", "" and "b", and an empty string gives one empty piece.
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == sep) {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

}  // namespace

Json report_to_json(const ImportReport& r) {
    Json out = Json::object();
    out["source"] = r.source;
    out["patients_added"] = r.patients_added;
    out["patients_known"] = r.patients_known;
    out["patients_refused"] = r.patients_refused;
    out["invoices_added"] = r.invoices_added;
    out["invoices_known"] = r.invoices_known;
    out["invoices_refused"] = r.invoices_refused;
    out["templates_added"] = r.templates_added;
    out["templates_known"] = r.templates_known;
    out["templates_refused"] = r.templates_refused;
    out["consultations_added"] = r.consultations_added;
    out["consultations_known"] = r.consultations_known;
    out["consultations_refused"] = r.consultations_refused;
    out["contacts_added"] = r.contacts_added;
    out["contacts_known"] = r.contacts_known;
    out["contacts_refused"] = r.contacts_refused;
    out["profile_imported"] = r.profile_imported;
    return out;
}

std::string stopped_by_lock(const ImportReport& r) {
    // French keeps the singular for zero as well as one: "0 patient", "1 patient", "2 patients".
    const auto count = [](std::uint64_t n, std::string_view one, std::string_view many) {
        return std::to_string(n) + " " + std::string(n <= 1 ? one : many);
    };
    // Gives what was added, not what was known or refused. The advice to import the same file
    // again works because records already added are then recognised as known.
    std::string text = "L'importation s'est arrêtée car Talvero Zuvi a été verrouillé. Déjà ajoutés : " +
                       count(r.patients_added, "patient", "patients") + ", " +
                       count(r.consultations_added, "consultation", "consultations") + ", " +
                       count(r.contacts_added, "contact", "contacts") + ", " +
                       count(r.invoices_added, "facture", "factures") + " et " +
                       count(r.templates_added, "modèle", "modèles");
    if (r.profile_imported) text += ", ainsi que le profil de facturation";
    return text + ". Importez de nouveau le même fichier pour ajouter le reste.";
}

std::string patient_key(std::string_view first, std::string_view last, std::string_view birth) {
    // Stored patients and file elements must both go through this function to match. " Anne ",
    // "MARTIN" and "1980-02-01" give "anne|martin|1980-02-01"; with no birth date the key ends in
    // "|", so it matches only a patient who has none either.
    return text::to_lower(text::trim(first)) + "|" + text::to_lower(text::trim(last)) + "|" + text::trim(birth);
}

// Identifies a note by patient, date and texts. The follow-up date is not part of it, so two notes
// that differ only there count as the same one.
std::string consultation_key(std::string_view patient_id, std::string_view date,
                             const std::vector<std::optional<std::string>>& texts) {
    std::string out(patient_id);
    out += '|';
    out += date;
    out += '|';
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The separator is written even around missing texts, which keeps positions distinct: "a",
        // nothing, "b" differs from "a", "b", nothing. A missing text and a blank one give the
        // same key.
        if (i > 0) out += '\x01';
        if (texts[i]) out += text::trim(*texts[i]);
    }
    return out;
}

// Reduces each run of white space to one space and drops it at both ends, then lowercases: "  Paul
// DURAND " becomes "paul durand". It works on code points so that white space longer than one byte
// can be recognised.
std::string contact_name_key(std::string_view name) {
    std::u32string joined;
    bool in_word = false;
    for (char32_t c : text::to_u32(name)) {
        if (text::is_white_space(c)) {
            in_word = false;
            continue;
        }
        // The space is added when the next word starts, not when white space is met, so none is
        // left at the end; the `empty` test prevents one at the start.
        if (!in_word && !joined.empty()) joined += U' ';
        in_word = true;
        joined += c;
    }
    return text::to_lower(text::from_u32(joined));
}

// Removes white space and nothing else. The result is looked up among stored numbers taken as they
// are, so a number written in groups would not match without this.
std::string compact_rpps(std::string_view rpps) {
    std::u32string out;
    for (char32_t c : text::to_u32(rpps))
        if (!text::is_white_space(c)) out += c;
    return text::from_u32(out);
}

// Looks for a postal code and city in the last comma-separated part. "3 place du Port, Bât. B,
// 69002 Lyon" gives the line "3 place du Port, Bât. B", the code "69002" and the city "Lyon".
SplitAddress split_contact_address(std::string_view address) {
    std::string flat;
    flat.reserve(address.size());
    for (char c : address) {
        // Line breaks become separators too. A "\r\n" makes two of them, and the blank piece in
        // between is dropped below.
        if (c == '\r' || c == '\n')
            flat += ", ";
        else
            flat += c;
    }
    std::vector<std::string> parts;
    for (std::string_view piece : split(flat, ',')) {
        std::string part = text::trim(piece);
        if (!part.empty()) parts.push_back(std::move(part));
    }
    SplitAddress out;
    // The fallback for the early returns: the whole text stays in the address line, with no code
    // or city, so an address in another form loses nothing.
    out.address_line = flat;
    if (parts.empty()) return out;
    const std::string& last = parts.back();
    const std::size_t space = last.find(' ');
    // The first space must be at index 5, which also guarantees the five characters that `all_of`
    // reads. "6900 Lyon" fails here and stays whole in the address line.
    if (space != 5 || !std::all_of(last.begin(), last.begin() + 5, is_ascii_digit)) return out;
    std::string city = text::trim(std::string_view(last).substr(space + 1));
    if (city.empty()) return out;
    out.postal_code = last.substr(0, 5);
    out.city = std::move(city);
    // The fallback is cleared before the line is rebuilt from the parts ahead of the last. An
    // address made only of "69002 Lyon" thus ends with no address line.
    out.address_line.reset();
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (i == 0)
            out.address_line = parts[i];
        else
            *out.address_line += ", " + parts[i];
    }
    return out;
}

// With `full` false, phone, email, postal code and RPPS are left out, which lets `merge_contact`
// retry a refused contact with fewer fields. City, address line, specialty and note are kept in
// both forms.
ContactInput build_contact_input(const std::string& first, const std::string& last, const Json& element,
                                 const SplitAddress& address, const std::optional<std::string>& rpps,
                                 const std::optional<std::string>& note, bool full) {
    ContactInput in;
    // The trim removes the leading space left when there is no first name.
    in.name = text::trim(first + " " + last);
    in.specialty = read_text(element, "specialty");
    in.address_line = address.address_line;
    in.city = address.city;
    if (note && !note->empty()) in.note = note;
    if (full) {
        in.phone = read_text(element, "phone");
        in.email = read_text(element, "email");
        in.postal_code = address.postal_code;
        in.rpps = rpps;
    }
    return in;
}

namespace {

// Fills in a profile but does not replace one whose practitioner name is set. A profile that
// cannot be parsed or saved leaves `profile_imported` false and the import goes on; a failed read
// of the stored profile is the one error returned.
Result<void, DomainError> merge_profile(const Db& db, const std::optional<Json>& profile, ImportReport& report) {
    if (!profile || !profile->is_object()) return {};
    auto stored = billing::get_profile(db);
    if (!stored) return err(std::move(stored).error());
    if (stored.value().practitioner_name) return {};
    Json taken = Json::object();
    for (const char* name : kProfileMembers) {
        // Members that are not JSON strings are dropped one by one, so one badly typed value does
        // not discard the others.
        auto it = profile->find(name);
        if (it != profile->end() && it->is_string()) taken[name] = *it;
    }
    auto input = billing::profile_input_from_json(taken);
    if (!input) return {};
    report.profile_imported =
        domain::in_savepoint<BillingProfile>(db, [&] { return billing::save_profile(db, std::move(*input)); }).ok();
    return {};
}

Result<void, DomainError> read_patient_keys(const Db& db, ImportTables& tables) {
    auto existing = patients::list_all(db);
    if (!existing) return err(std::move(existing).error());
    for (const Patient& p : existing.value())
        tables.patient_keys[patient_key(p.first_name, p.last_name, p.date_of_birth.value_or(""))] = p.id;
    return {};
}

// Resolves one patient to a stored id, found or created, and files it under the element's
// reference for the notes and invoices that follow. A refused patient leaves no reference: its
// notes are then refused, and its invoices go on without a patient id.
void merge_patient(const Db& db, const Json& element, ImportTables& tables, ImportReport& report,
                   std::string_view today) {
    Json input = Json::object();
    for (std::string_view name : patients::kInputColumns)
        if (auto v = read_text(element, name)) input[std::string(name)] = *v;
    // The names are read below with `get_ref`, which needs a string to be there. An absent name
    // becomes "" and is left to the parser to judge.
    if (!input.contains("first_name")) input["first_name"] = "";
    if (!input.contains("last_name")) input["last_name"] = "";
    const std::string key = patient_key(input["first_name"].get_ref<const std::string&>(),
                                        input["last_name"].get_ref<const std::string&>(),
                                        input.value("date_of_birth", std::string()));
    const std::optional<std::string> ref = read_text(element, "ref");
    if (auto known = tables.patient_keys.find(key); known != tables.patient_keys.end()) {
        ++report.patients_known;
        // A known patient's record is not updated, but its reference is still recorded so that new
        // notes and invoices attach to it.
        if (ref) tables.refs[*ref] = known->second;
        return;
    }
    auto parsed = patients::patient_input_from_json(input);
    if (!parsed) {
        ++report.patients_refused;
        return;
    }
    auto created = domain::in_savepoint<Patient>(db, [&] { return patients::create(db, std::move(*parsed), today); });
    if (!created) {
        ++report.patients_refused;
        return;
    }
    ++report.patients_added;
    // Recording the key makes a repeat of this patient later in the file count as known.
    tables.patient_keys[key] = created.value().id;
    // `step` skips these ids when it lists the patients whose stored notes must be read.
    tables.created.insert(created.value().id);
    if (ref) tables.refs[*ref] = created.value().id;
}

// Adds one patient's notes to a set shared by all patients, which works because each key begins
// with the patient id.
Result<void, DomainError> read_note_keys(const Db& db, const std::string& patient_id, ImportTables& tables) {
    auto stored = consultations::list_for_patient(db, patient_id);
    if (!stored) return err(std::move(stored).error());
    for (const Consultation& c : stored.value())
        tables.consultation_keys.insert(
            consultation_key(c.patient_id, c.consultation_date,
                             {c.reason, c.anamnesis_text, c.clinical_assessment, c.treatment_performed, c.advice_given}));
    return {};
}

// Adds one note to the patient its reference leads to. It is refused when the reference is absent
// or unresolved, since a note cannot be placed without a patient.
void merge_note(const Db& db, const Json& element, ImportTables& tables, ImportReport& report,
                std::string_view today) {
    const std::optional<std::string> ref = read_text(element, "patient_ref");
    auto patient = ref ? tables.refs.find(*ref) : tables.refs.end();
    if (patient == tables.refs.end()) {
        ++report.consultations_refused;
        return;
    }
    const std::string date = text_or_empty(element, "consultation_date");
    std::vector<std::optional<std::string>> texts;
    bool any = false;
    for (const char* name : kConsultationTexts) {
        texts.push_back(read_text(element, name));
        any = any || texts.back().has_value();
    }
    if (!any) {  // a follow-up date alone is no consultation
        ++report.consultations_refused;
        return;
    }
    // Built from the store's patient id, not the file's reference, so that it compares with the
    // keys of stored notes.
    std::string key = consultation_key(patient->second, date, texts);
    if (tables.consultation_keys.count(key)) {
        ++report.consultations_known;
        return;
    }
    ConsultationInput in;
    in.consultation_date = date;
    in.reason = texts[0];
    in.anamnesis_text = texts[1];
    in.clinical_assessment = texts[2];
    in.treatment_performed = texts[3];
    in.advice_given = texts[4];
    in.follow_up_date = read_text(element, "follow_up_date");
    const auto created = domain::in_savepoint<Consultation>(
        db, [&] { return consultations::create(db, patient->second, std::move(in), today); });
    // The key is kept on success only: a repeat of an added note counts as known, while a repeat
    // of a refused one is tried again.
    if (created.ok()) {
        ++report.consultations_added;
        tables.consultation_keys.insert(std::move(key));
    } else {
        ++report.consultations_refused;
    }
}

Result<void, DomainError> read_contact_keys(const Db& db, ImportTables& tables) {
    auto existing = contacts::list_all(db);
    if (!existing) return err(std::move(existing).error());
    for (const Contact& c : existing.value()) {
        if (c.rpps) tables.rpps.insert(*c.rpps);
        tables.contact_names.insert(contact_name_key(c.name));
    }
    return {};
}

// Adds one contact unless its RPPS or its name is already present; either match is enough, even if
// the other differs. The last name is required, the first name is not.
void merge_contact(const Db& db, const Json& element, ImportTables& tables, ImportReport& report) {
    const std::string last = text::trim(text_or_empty(element, "last_name"));
    const std::string first = text::trim(text_or_empty(element, "first_name"));
    if (last.empty()) {
        ++report.contacts_refused;
        return;
    }
    // A stored contact has a single name field that may be in either order, so both "paul durand"
    // and "durand paul" are looked up.
    std::string key_a = contact_name_key(first + " " + last);
    const std::string key_b = contact_name_key(last + " " + first);
    std::optional<std::string> rpps;
    if (auto written = read_text(element, "rpps")) rpps = compact_rpps(*written);
    const bool known = (rpps && tables.rpps.count(*rpps) > 0) || tables.contact_names.count(key_a) > 0 ||
                       tables.contact_names.count(key_b) > 0;
    if (known) {
        ++report.contacts_known;
        return;
    }
    SplitAddress address;
    if (auto written = read_text(element, "address")) address = split_contact_address(*written);
    std::optional<std::string> note = read_text(element, "note");
    // The website goes on a last line of the note, or becomes the note when there is none.
    if (auto site = read_text(element, "website")) {
        const std::string line = "Site web : " + *site;
        note = note ? *note + "\n" + line : line;
    }
    // May run twice, so the values are passed by reference and none is moved from.
    auto create = [&](bool full) {
        return domain::in_savepoint<Contact>(db, [&] {
            return contacts::create(db, build_contact_input(first, last, element, address, rpps, note, full));
        });
    };
    // The reduced form is tried only after the full one fails, and the contact is refused only if
    // both do.
    if (!create(true).ok() && !create(false).ok()) {
        ++report.contacts_refused;
        return;
    }
    ++report.contacts_added;
    // One order is enough here, since later elements look up both.
    tables.contact_names.insert(std::move(key_a));
    if (rpps) tables.rpps.insert(*rpps);
}

// Hands one invoice to `billing::import_invoice`, which decides between new and known; this stage
// keeps no key table of its own. An unresolved patient reference leaves `patient_id` unset but
// does not refuse the invoice here.
void merge_invoice(const Db& db, const Json& element, const ImportTables& tables, ImportReport& report,
                   std::string_view today) {
    ImportedInvoice in;
    if (auto ref = read_text(element, "patient_ref"))
        if (auto it = tables.refs.find(*ref); it != tables.refs.end()) in.patient_id = it->second;
    // Stays at -1 when the amount is absent, is not an integer (50.0 counts as a float) or is too
    // large for the field.
    in.amount_cents = -1;
    if (auto it = element.find("amount_cents"); it != element.end()) {
        // JSON integers may be unsigned 64-bit. Without the bound, 9223372036854775808 would turn
        // negative when converted to `int64_t`.
        if (it->is_number_integer() && !(it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX))
            in.amount_cents = it->get<std::int64_t>();
    }
    in.invoice_number = text_or_empty(element, "number");
    in.patient_name = text_or_empty(element, "patient_name");
    in.issue_date = text_or_empty(element, "issue_date");
    in.act_label = text_or_empty(element, "act_label");
    in.payment_method = text_or_empty(element, "payment_method");
    // Without a service date, the issue date stands in for it.
    in.service_date = read_text(element, "service_date").value_or(in.issue_date);
    in.patient_address = read_text(element, "patient_address");
    in.notes = read_text(element, "notes");
    // Comparing optionals makes an absent status, or one other than exactly "cancelled", give
    // false.
    in.cancelled = read_text(element, "status") == std::optional<std::string>("cancelled");
    // The result has three outcomes: an error is a refusal, true an added invoice, false one
    // already known.
    auto done = domain::in_savepoint<bool>(db, [&] { return billing::import_invoice(db, std::move(in), today); });
    if (!done)
        ++report.invoices_refused;
    else if (done.value())
        ++report.invoices_added;
    else
        ++report.invoices_known;
}

Result<void, DomainError> read_template_pairs(const Db& db, std::vector<std::pair<std::string, std::string>>& pairs) {
    auto existing = templates::list(db, std::nullopt);
    if (!existing) return err(std::move(existing).error());
    pairs.reserve(existing.value().size());
    for (const Template& t : existing.value()) pairs.emplace_back(t.category, t.shortcut);
    return {};
}

// The pairs are read once: a template repeated in the file meets the
// shortcut check of the create the second time and is refused.
void merge_template(const Db& db, const Json& element, const std::vector<std::pair<std::string, std::string>>& pairs,
                    ImportReport& report) {
    std::string category = text_or_empty(element, "category");
    std::string shortcut = text_or_empty(element, "shortcut");
    // Drops leading slashes and lowercases before comparing: "//Bilan" becomes "bilan". For an
    // empty or all-slash shortcut the search returns `npos`, on which `substr` would throw; `min`
    // brings it back to the size, giving "".
    shortcut = text::to_lower(
        std::string_view(shortcut).substr(std::min(shortcut.find_first_not_of('/'), shortcut.size())));
    const bool known = std::any_of(pairs.begin(), pairs.end(),
                                   [&](const auto& p) { return p.first == category && p.second == shortcut; });
    if (known) {
        ++report.templates_known;
        return;
    }
    TemplateInput in{std::move(category), std::move(shortcut), text_or_empty(element, "content")};
    if (domain::in_savepoint<Template>(db, [&] { return templates::create(db, std::move(in)); }).ok())
        ++report.templates_added;
    else
        ++report.templates_refused;
}

}  // namespace

Merge::Merge(const Payload& payload, std::string today) : payload_(payload), today_(std::move(today)) {}

// `next_` serves as the index for the payload lists and for `note_patients_` alike, so it must
// restart at zero with each stage.
void Merge::enter(Stage next) {
    stage_ = next;
    next_ = 0;
}

// Does one element, one patient's note keys or one single-step stage. True means that a kind's
// list is finished, or that the merge is already done, and not that the whole import is over;
// `batch` uses it to commit there.
DomainResult<bool> Merge::step(const Db& db) {
    const Payload& p = payload_;
    // Takes the next element of `list` through `merge`; true once the list
    // is done, the stage then moved to `after`.
    auto each = [&](const std::vector<Json>& list, Stage after, auto&& merge) {
        // For a list of two, the first call returns false and the second true. An empty list
        // returns true at once, with nothing merged.
        if (next_ < list.size()) merge(list[next_++]);
        if (next_ < list.size()) return false;
        enter(after);
        return true;
    };
    switch (stage_) {
        case Stage::Limits:
            // Checked ahead of the stages that write, so an oversized payload is refused as a
            // whole.
            if (p.patients.size() > 50'000 || p.invoices.size() > 200'000 || p.templates.size() > 2'000 ||
                p.consultations.size() > 300'000 || p.contacts.size() > 20'000)
                return err(DomainError::invalid(std::string(kTooManyElements)));
            report_.source = std::string(text::first_code_points(p.source, 40));
            enter(Stage::Profile);
            return false;
        case Stage::Profile:
            ZUVI_TRY(merge_profile(db, p.billing_profile, report_));
            enter(Stage::PatientKeys);
            return false;
        case Stage::PatientKeys:
            ZUVI_TRY(read_patient_keys(db, tables_));
            enter(Stage::Patients);
            return false;
        case Stage::Patients:
            // Past this point the last patient is in and the references are complete, so the list
            // of notes to read can be built within the same step.
            if (!each(p.patients, Stage::NoteKeys,
                      [&](const Json& e) { merge_patient(db, e, tables_, report_, today_); }))
                return false;
            // Two references may name one patient: its notes are read once.
            // A patient just added has none yet but those this import adds.
            for (const auto& [ref, id] : tables_.refs)
                if (!tables_.created.count(id)) note_patients_.push_back(id);
            // `unique` removes only adjacent duplicates, hence the sort.
            std::sort(note_patients_.begin(), note_patients_.end());
            note_patients_.erase(std::unique(note_patients_.begin(), note_patients_.end()), note_patients_.end());
            return true;
        case Stage::NoteKeys:
            // One patient per step keeps the time check in `batch` frequent. With no patient to
            // read, the stage moves straight on.
            if (next_ < note_patients_.size()) ZUVI_TRY(read_note_keys(db, note_patients_[next_++], tables_));
            if (next_ == note_patients_.size()) enter(Stage::Notes);
            return false;
        case Stage::Notes:
            return each(p.consultations, Stage::ContactKeys,
                        [&](const Json& e) { merge_note(db, e, tables_, report_, today_); });
        case Stage::ContactKeys:
            ZUVI_TRY(read_contact_keys(db, tables_));
            enter(Stage::Contacts);
            return false;
        case Stage::Contacts:
            return each(p.contacts, Stage::Invoices, [&](const Json& e) { merge_contact(db, e, tables_, report_); });
        case Stage::Invoices:
            return each(p.invoices, Stage::TemplatePairs,
                        [&](const Json& e) { merge_invoice(db, e, tables_, report_, today_); });
        case Stage::TemplatePairs:
            ZUVI_TRY(read_template_pairs(db, template_pairs_));
            enter(Stage::Templates);
            return false;
        case Stage::Templates:
            return each(p.templates, Stage::Done,
                        [&](const Json& e) { merge_template(db, e, template_pairs_, report_); });
        case Stage::Done:
            return true;
    }
    return true;
}

std::chrono::steady_clock::duration Merge::work_budget(std::chrono::steady_clock::duration budget) const {
    // `commits_` keeps growing past the array's size, so this limits the search to slots that have
    // been filled.
    const std::size_t known = std::min(commits_, commit_shares_.size());
    const double share = known == 0 ? 0.5 : *std::max_element(commit_shares_.begin(), commit_shares_.begin() + known);
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(budget * (1.0 - share));
}

// Runs steps in one transaction until the time is up, a kind is finished or a step fails. Returns
// true only once the whole merge is done.
DomainResult<bool> Merge::batch(const Db& db, std::chrono::steady_clock::duration budget) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto until = start + work_budget(budget);
    // Takes SQLite's write lock at the start, so a competing writer is met here and not midway
    // through the steps.
    auto begin = db::execute(db, "BEGIN IMMEDIATE", {});
    if (!begin) return err(domain::from_db_error(begin.error()));
    DomainResult<bool> ended = false;
    {
        // Nothing a batch writes changes a practitioner's rights.
        access::PinnedContext rights(db);
        // This inner block closes before the COMMIT, so both guards are destroyed while the
        // transaction is still open.
        activity::DeferredPruning journal(db);
        while (stage_ != Stage::Done) {
            ended = step(db);
            // The clock is read after the step, so a batch makes progress even with no budget
            // left, and may run over by the length of one step.
            if (!ended || ended.value() || Clock::now() >= until) break;
        }
    }
    // Kept even before a failed read: every record in it is whole, and the
    // earlier kinds' records stay as they would have without batches.
    const auto committing = Clock::now();
    auto commit = db::execute(db, "COMMIT", {});
    if (!commit) {
        (void)db::execute(db, "ROLLBACK", {});
        // The counts and tables already include the records just rolled back, so this `Merge` must
        // not be continued; both callers return on an error.
        return err(domain::from_db_error(commit.error()));
    }
    const auto end = Clock::now();
    // The array is used as a ring, the newest share replacing the oldest. A 20 ms commit in a
    // batch of 100 ms records 0.2.
    commit_shares_[commits_++ % commit_shares_.size()] =
        std::chrono::duration<double>(end - committing) / std::chrono::duration<double>(end - start);
    if (!ended) return err(std::move(ended).error());
    return stage_ == Stage::Done;
}

// Runs the batches back to back on a `Db` the caller keeps for the whole time. On an error,
// batches already committed stay in the store.
DomainResult<ImportReport> import(const Db& db, const Payload& payload, std::string_view today) {
    Merge merge(payload, std::string(today));
    for (;;) {
        auto done = merge.batch(db, kBatchTime);
        if (!done) return err(std::move(done).error());
        if (done.value()) return merge.report();
    }
}

}  // namespace zuvi::exchange

namespace zuvi::core {

Result<exchange::ImportReport, CoreError> exchange_import(CoreState& st, std::string_view content,
                                                          std::string_view passphrase) {
    ZUVI_TRY(require_titulaire(st));
    // Decrypting and parsing come before the mutex and the backup, so a wrong passphrase or an
    // unreadable file ends here with no backup made.
    auto payload = exchange::read(content, passphrase);
    if (!payload) return err(from_domain_error(std::move(payload).error()));
    // Two merges at once would each miss what the other adds, and a backup
    // taken amid another merge would not be the store before this one.
    std::lock_guard one_at_a_time(fsio::folder_mutex("exchange-import", st.data_dir));
    const LocalStamp stamp = st.clock.stamp();
    // A failed backup stops the import before the first write.
    ZUVI_TRY(create_backup(st, BackupKind::manual(), stamp));
    // Read once, so that batches running past midnight share the same day.
    const std::string date = today(st);
    backup::pause_at("import-before-merge");
    exchange::Merge merge(payload.value(), date);
    // The serial of the session that the first batch ran in; empty until then, which is how the
    // errors below tell whether part of the file may already be in.
    std::optional<std::uint64_t> opening;
    for (;;) {
        {
            auto guard = lock_session(st);
            Session* s = guard.session();
            // Once a batch is in, the answer says what it added and how to
            // add the rest; `locked` only while the store is.
            if (!s) return err(opening ? CoreError::locked(exchange::stopped_by_lock(merge.report())) : CoreError::locked());
            // Reopened meanwhile, by whomever: the working tables may name
            // records a restore took away.
            if (opening && *opening != s->serial)
                return err(CoreError::invalid(exchange::stopped_by_lock(merge.report())));
            // Repeated for each batch, because the lock was released since the previous check.
            ZUVI_TRY(exchange::require_titulaire_acting(*s->db));
            opening = s->serial;
            auto done = merge.batch(*s->db, exchange::kBatchTime);
            // Earlier batches stay committed here; only the error is returned, without the report.
            if (!done) return err(from_domain_error(std::move(done).error()));
            if (done.value()) return merge.report();
        }
        backup::pause_at("import-between-batches");
        // The mutex is not fair: without a pause this thread would take it
        // back before a command woken by the release could.
        std::this_thread::sleep_for(exchange::kBetweenBatches);
    }
}

}  // namespace zuvi::core
