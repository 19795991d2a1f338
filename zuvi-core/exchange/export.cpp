/*
 * Collects the practice's records, turns them into the exchange payload and saves the sealed file.
 * exchange_export leads: it checks the role, reads everything under the session lock, then lets
 * the lock go before the slow derivation and disk work. One build_payload loads the rows and the
 * other maps them to JSON without touching the database. Consultations and invoices point to a
 * patient by a reference made from its place in the list, not by its stored id. save_file writes a
 * temporary file and renames it over the target, so the final name does not show a half-written
 * export.
 */
#include "exchange/export.hpp"

#include <array>
#include <map>
#include <string_view>

#include "base/fsio.hpp"
#include "base/text.hpp"
#include "exchange/envelope.hpp"
#include "backups/restore.hpp"
#include "practitioners/practitioners.hpp"
#include "vault/store.hpp"

namespace zuvi::exchange {

namespace {

// A text of white space alone counts as absent.
bool present(const std::optional<std::string>& v) { return v && !text::trim(*v).empty(); }

// Trimming serves the test alone; the value is written as stored, outer spaces included.
void put_if_present(Json& out, const char* name, const std::optional<std::string>& v) {
    if (present(v)) out[name] = *v;
}

// The separator goes between kept parts only: an absent postal code and "Lyon" give "Lyon", with
// no leading space.
std::string join_present(std::initializer_list<std::optional<std::string>> parts, std::string_view sep) {
    std::string out;
    for (const auto& part : parts) {
        if (!present(part)) continue;
        if (!out.empty()) out += sep;
        out += *part;
    }
    return out;
}

// The first name has no entry here; profile_object merges it into practitioner_name.
constexpr std::array<const char*, 14> kProfileMembers = {
    "practitioner_name", "title", "practice_name", "address_line", "postal_code", "city", "phone",
    "email", "siret", "adeli", "rpps", "mentions", "default_act_label", "default_amount"};

}  // namespace

// Copies the members named in kInputColumns and leaves out nulls. Unlike put_if_present, it keeps
// a blank text.
Json patient_element(const Patient& p, const std::string& ref) {
    const Json stored = patients::patient_to_json(p);
    Json out = Json::object();
    out["ref"] = ref;
    for (std::string_view name : patients::kInputColumns) {
        auto it = stored.find(std::string(name));
        if (it != stored.end() && !it->is_null()) out[std::string(name)] = *it;
    }
    return out;
}

Json consultation_element(const Consultation& c, const std::string& ref) {
    Json out = Json::object();
    out["patient_ref"] = ref;
    out["consultation_date"] = c.consultation_date;
    put_if_present(out, "reason", c.reason);
    put_if_present(out, "anamnesis_text", c.anamnesis_text);
    put_if_present(out, "clinical_assessment", c.clinical_assessment);
    put_if_present(out, "treatment_performed", c.treatment_performed);
    put_if_present(out, "advice_given", c.advice_given);
    put_if_present(out, "follow_up_date", c.follow_up_date);
    // A constant, not taken from the record.
    out["status"] = "final";
    return out;
}

Json invoice_element(const Invoice& inv, const std::optional<std::string>& ref) {
    // Texts are written as stored, even blank ones.
    Json out = Json::object();
    out["number"] = inv.invoice_number;
    // Missing when the invoice has no patient or its patient is not in the export; the name
    // written next still says whom it was for.
    if (ref) out["patient_ref"] = *ref;
    out["patient_name"] = inv.patient_name;
    if (inv.patient_address) out["patient_address"] = *inv.patient_address;
    out["issue_date"] = inv.issue_date;
    out["service_date"] = inv.service_date;
    out["act_label"] = inv.act_label;
    out["amount_cents"] = inv.amount_cents;
    out["payment_method"] = inv.payment_method;
    out["status"] = inv.status;
    if (inv.notes) out["notes"] = *inv.notes;
    return out;
}

Json template_element(const Template& t) {
    return Json{{"category", t.category}, {"shortcut", t.shortcut}, {"content", t.content}};
}

// With all three parts present the result reads "line, 69000 Lyon"; without the line it is "69000
// Lyon". With none it is empty, and contact_element then drops the member.
std::string contact_address(const Contact& c) {
    const std::string town = join_present({c.postal_code, c.city}, " ");
    return join_present({c.address_line.value_or(std::string()), town}, ", ");
}

Json contact_element(const Contact& c) {
    Json out = Json::object();
    out["last_name"] = c.name;
    put_if_present(out, "specialty", c.specialty);
    put_if_present(out, "phone", c.phone);
    put_if_present(out, "email", c.email);
    put_if_present(out, "address", contact_address(c));
    put_if_present(out, "rpps", c.rpps);
    put_if_present(out, "note", c.note);
    return out;
}

std::optional<Json> profile_object(const std::optional<BillingProfile>& profile) {
    if (!profile) return std::nullopt;
    const Json stored = billing::profile_to_json(*profile);
    Json out = Json::object();
    for (const char* name : kProfileMembers) {
        auto it = stored.find(name);
        if (it != stored.end() && !it->is_null()) out[name] = *it;
    }
    // Replaces the practitioner_name copied by the loop with the full name: "A" and "B" give "A
    // B", and one alone stands by itself.
    const auto& first = profile->practitioner_first_name;
    const auto& last = profile->practitioner_name;
    if (first && last)
        out["practitioner_name"] = *first + " " + *last;
    else if (first || last)
        out["practitioner_name"] = first ? *first : *last;
    // A profile with nothing to say is treated like no profile at all.
    if (out.empty()) return std::nullopt;
    return out;
}

// Patients must come first: their loop fills ref_of, which the consultations and invoices look up
// afterwards.
Payload build_payload(const ExportRecords& records, std::string exported_at) {
    Payload p;
    p.source = "talvero-zuvi";
    p.exported_at = std::move(exported_at);
    p.billing_profile = profile_object(records.profile);
    std::map<std::string, std::string> ref_of;  // patient id -> reference
    p.patients.reserve(records.patients.size());
    for (std::size_t i = 0; i < records.patients.size(); ++i) {
        // The reference depends on the position, so the order of records.patients decides it.
        const std::string ref = patient_ref(i);
        ref_of.emplace(records.patients[i].id, ref);
        p.patients.push_back(patient_element(records.patients[i], ref));
    }
    for (const Consultation& c : records.consultations) {
        // Questionnaire-mode notes do not travel: the other side stores clinical text only.
        if (c.note_mode != "clinical") continue;
        // A consultation whose patient is not listed is dropped, since it would point nowhere. An
        // invoice in the same position is kept, without a reference.
        auto it = ref_of.find(c.patient_id);
        if (it != ref_of.end()) p.consultations.push_back(consultation_element(c, it->second));
    }
    sort_consultations(p.consultations);
    for (const Invoice& inv : records.invoices) {
        std::optional<std::string> ref;
        if (inv.patient_id)
            if (auto it = ref_of.find(*inv.patient_id); it != ref_of.end()) ref = it->second;
        p.invoices.push_back(invoice_element(inv, ref));
    }
    for (const Template& t : records.templates) p.templates.push_back(template_element(t));
    for (const Contact& c : records.contacts) p.contacts.push_back(contact_element(c));
    return p;
}

// The first read that fails ends the export with its error, so a payload with a part missing is
// not produced. The caller holds the session lock throughout.
DomainResult<Payload> build_payload(const Db& db, std::string exported_at) {
    ExportRecords r;
    auto patients = patients::list_all(db);
    if (!patients) return err(std::move(patients).error());
    r.patients = std::move(patients).value();
    // Consultations are fetched patient by patient, so each one read here has its patient in the
    // list.
    for (const Patient& patient : r.patients) {
        auto list = consultations::list_for_patient(db, patient.id);
        if (!list) return err(std::move(list).error());
        for (Consultation& c : list.value()) r.consultations.push_back(std::move(c));
    }
    auto contacts = contacts::list_all(db);
    if (!contacts) return err(std::move(contacts).error());
    r.contacts = std::move(contacts).value();
    auto invoices = billing::list_all_invoices(db);
    if (!invoices) return err(std::move(invoices).error());
    r.invoices = std::move(invoices).value();
    // No category means all of them, limited to the templates the acting practitioner sees.
    auto templates = templates::list(db, std::nullopt);
    if (!templates) return err(std::move(templates).error());
    r.templates = std::move(templates).value();
    auto profile = billing::get_profile(db);
    if (!profile) return err(std::move(profile).error());
    r.profile = std::move(profile).value();
    return build_payload(r, std::move(exported_at));
}

// 32 shifted left by 20 bits is 33,554,432. Changing the limit stops the build here until the
// message is brought into line.
static_assert(kMaxFileSize == 32u << 20, "kPracticeTooLarge names the limit in Mio");

// The name depends on the date alone, so a second export with the same date replaces the first.
std::string file_name(std::string_view date) { return "Talvero-echange-" + std::string(date) + ".talvero"; }

Result<std::filesystem::path, core::CoreError> save_file(const std::filesystem::path& dir, std::string_view date,
                                                   std::string_view bytes) {
    namespace fs = std::filesystem;
    // The same limit as in read(), tested before the folder is touched, so a file too large to be
    // read back is not written.
    if (bytes.size() > kMaxFileSize) return err(core::CoreError::invalid(std::string(kPracticeTooLarge)));

    std::error_code ec;
    // An error counts as "not there"; the creation below then succeeds or reports the failure.
    const bool existed = fs::is_directory(dir, ec);
    if (!existed) {
        fs::create_directories(dir, ec);
        if (ec || !fs::is_directory(dir, ec)) return err(core::CoreError::backup("dossier d'échange indisponible"));
    }
    // Health data: only the owner may list the folder.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    // The rights are set again on a folder that already existed, and a failure stops the export
    // before any data is written.
    if (ec) return err(core::CoreError::backup("dossier d'échange indisponible"));
    auto& files = fsio::current();
    // A new folder is an entry in its parent, which must be synced too for the folder to survive a
    // power cut. The fsio calls here return something true on failure.
    if (!existed && files.sync_dir(dir.parent_path()))
        return err(core::CoreError::backup("dossier d'échange indisponible"));

    const fs::path target = dir / file_name(date);
    // In the same folder as the target, so the rename stays within one file system.
    const fs::path tmp = dir / (file_name(date) + ".tmp");
    // The result of the removal is ignored: the temporary file may not exist, and the failed write
    // is the error worth reporting.
    auto failed = [&] {
        (void)files.remove_file(tmp);
        return err(core::CoreError::backup("écriture du fichier d'échange impossible"));
    };
    // The content is synced before the rename; the other way round, a power cut could leave the
    // final name on incomplete data.
    if (files.write_file_synced(tmp, bytes)) return failed();
    if (files.rename_over(tmp, target)) return failed();
    // Does not use failed(): the rename has happened, so there is no temporary file left to
    // remove.
    if (files.sync_dir(dir)) return err(core::CoreError::backup("écriture du fichier d'échange impossible"));
    return target;
}

// Takes the role from the practitioner's record in the database, so it needs an open session and
// the lock held.
Result<void, core::CoreError> require_titulaire_acting(const Db& db) {
    auto acting = practitioners::get(db, db.acting_practitioner());
    if (!acting) return err(core::from_domain_error(std::move(acting).error()));
    if (acting.value().role != "titulaire") return err(core::CoreError::invalid("Réservé au titulaire du cabinet."));
    return {};
}

}  // namespace zuvi::exchange

namespace zuvi::core {

Result<std::filesystem::path, CoreError> exchange_export(CoreState& st, std::string_view passphrase) {
    ZUVI_TRY(require_titulaire(st));
    // Used both as the export date in the payload and in the file name, so the two agree even if
    // midnight passes meanwhile.
    const std::string date = today(st);
    std::optional<exchange::Payload> payload;
    backup::pause_at("export-before-read");
    {
        auto guard = lock_session(st);
        Session* s = guard.session();
        if (!s) return err(CoreError::locked());
        // Asked again under the lock, on the very database about to be read: the acting
        // practitioner may have changed since the first check.
        ZUVI_TRY(exchange::require_titulaire_acting(*s->db));
        auto built = exchange::build_payload(*s->db, date);
        if (!built) return err(from_domain_error(std::move(built).error()));
        payload = std::move(built).value();
    }
    // The guard is gone by now. The payload holds its own data, so the memory-heavy derivation and
    // the disk writes do not block the session.
    auto bytes = exchange::write(*payload, passphrase);
    if (!bytes) return err(from_domain_error(std::move(bytes).error()));
    return exchange::save_file(st.data_dir / "echange", date, bytes.value());
}

}  // namespace zuvi::core
