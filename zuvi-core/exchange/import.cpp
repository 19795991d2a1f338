#include "exchange/import.hpp"

#include <algorithm>
#include <array>
#include <climits>

#include "backups/backup.hpp"
#include "backups/restore.hpp"
#include "base/text.hpp"
#include "billing/import.hpp"
#include "billing/profile.hpp"
#include "documents/templates.hpp"
#include "exchange/envelope.hpp"
#include "exchange/export.hpp"
#include "patients/consultations.hpp"
#include "patients/patients.hpp"
#include "vault/store.hpp"

namespace zuvi::exchange {

namespace {

constexpr std::array<const char*, 14> kProfileMembers = {
    "practitioner_name", "title", "practice_name", "address_line", "postal_code", "city", "phone",
    "email", "siret", "adeli", "rpps", "mentions", "default_act_label", "default_amount"};

constexpr std::array<const char*, 5> kConsultationTexts = {"reason", "anamnesis_text", "clinical_assessment",
                                                           "treatment_performed", "advice_given"};

std::string text_or_empty(const Json& element, std::string_view member) {
    return read_text(element, member).value_or(std::string());
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Splits at `sep` bytes; empty pieces kept.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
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

std::string patient_key(std::string_view first, std::string_view last, std::string_view birth) {
    return text::to_lower(text::trim(first)) + "|" + text::to_lower(text::trim(last)) + "|" + text::trim(birth);
}

std::string consultation_key(std::string_view patient_id, std::string_view date,
                             const std::vector<std::optional<std::string>>& texts) {
    std::string out(patient_id);
    out += '|';
    out += date;
    out += '|';
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += '\x01';
        if (texts[i]) out += text::trim(*texts[i]);
    }
    return out;
}

std::string contact_name_key(std::string_view name) {
    std::u32string joined;
    bool in_word = false;
    for (char32_t c : text::to_u32(name)) {
        if (text::is_white_space(c)) {
            in_word = false;
            continue;
        }
        if (!in_word && !joined.empty()) joined += U' ';
        in_word = true;
        joined += c;
    }
    return text::to_lower(text::from_u32(joined));
}

std::string compact_rpps(std::string_view rpps) {
    std::u32string out;
    for (char32_t c : text::to_u32(rpps))
        if (!text::is_white_space(c)) out += c;
    return text::from_u32(out);
}

SplitAddress split_contact_address(std::string_view address) {
    std::string flat;
    flat.reserve(address.size());
    for (char c : address) {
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
    out.address_line = flat;
    if (parts.empty()) return out;
    const std::string& last = parts.back();
    const std::size_t space = last.find(' ');
    if (space != 5 || !std::all_of(last.begin(), last.begin() + 5, is_ascii_digit)) return out;
    std::string city = text::trim(std::string_view(last).substr(space + 1));
    if (city.empty()) return out;
    out.postal_code = last.substr(0, 5);
    out.city = std::move(city);
    out.address_line.reset();
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (i == 0)
            out.address_line = parts[i];
        else
            *out.address_line += ", " + parts[i];
    }
    return out;
}

ContactInput build_contact_input(const std::string& first, const std::string& last, const Json& element,
                                 const SplitAddress& address, const std::optional<std::string>& rpps,
                                 const std::optional<std::string>& note, bool full) {
    ContactInput in;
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

Result<void, DomainError> import_profile(const Db& db, const std::optional<Json>& profile, ImportReport& report) {
    if (!profile || !profile->is_object()) return {};
    auto stored = billing::get_profile(db);
    if (!stored) return err(std::move(stored).error());
    if (stored.value().practitioner_name) return {};
    Json taken = Json::object();
    for (const char* name : kProfileMembers) {
        auto it = profile->find(name);
        if (it != profile->end() && it->is_string()) taken[name] = *it;
    }
    auto input = billing::profile_input_from_json(taken);
    if (!input) return {};
    report.profile_imported = billing::save_profile(db, std::move(*input)).ok();
    return {};
}

Result<void, DomainError> import_patients(const Db& db, const std::vector<Json>& patients, ImportTables& tables,
                                          ImportReport& report, std::string_view today) {
    auto existing = patients::list_all(db);
    if (!existing) return err(std::move(existing).error());
    for (const Patient& p : existing.value())
        tables.patient_keys[patient_key(p.first_name, p.last_name, p.date_of_birth.value_or(""))] = p.id;

    for (const Json& element : patients) {
        Json input = Json::object();
        for (std::string_view name : patients::kInputColumns)
            if (auto v = read_text(element, name)) input[std::string(name)] = *v;
        if (!input.contains("first_name")) input["first_name"] = "";
        if (!input.contains("last_name")) input["last_name"] = "";
        const std::string key = patient_key(input["first_name"].get_ref<const std::string&>(),
                                            input["last_name"].get_ref<const std::string&>(),
                                            input.value("date_of_birth", std::string()));
        const std::optional<std::string> ref = read_text(element, "ref");
        if (auto known = tables.patient_keys.find(key); known != tables.patient_keys.end()) {
            ++report.patients_known;
            if (ref) tables.refs[*ref] = known->second;
            continue;
        }
        auto parsed = patients::patient_input_from_json(input);
        if (!parsed) {
            ++report.patients_refused;
            continue;
        }
        auto created = patients::create(db, std::move(*parsed), today);
        if (!created) {
            ++report.patients_refused;
            continue;
        }
        ++report.patients_added;
        tables.patient_keys[key] = created.value().id;
        if (ref) tables.refs[*ref] = created.value().id;
    }
    return {};
}

Result<void, DomainError> import_consultations(const Db& db, const std::vector<Json>& consultations,
                                               ImportTables& tables, ImportReport& report, std::string_view today) {
    std::unordered_set<std::string> listed;
    for (const auto& [ref, id] : tables.refs) {
        if (!listed.insert(id).second) continue;  // two references may name one patient
        auto stored = consultations::list_for_patient(db, id);
        if (!stored) return err(std::move(stored).error());
        for (const Consultation& c : stored.value())
            tables.consultation_keys.insert(consultation_key(
                c.patient_id, c.consultation_date,
                {c.reason, c.anamnesis_text, c.clinical_assessment, c.treatment_performed, c.advice_given}));
    }

    for (const Json& element : consultations) {
        const std::optional<std::string> ref = read_text(element, "patient_ref");
        auto patient = ref ? tables.refs.find(*ref) : tables.refs.end();
        if (patient == tables.refs.end()) {
            ++report.consultations_refused;
            continue;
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
            continue;
        }
        std::string key = consultation_key(patient->second, date, texts);
        if (tables.consultation_keys.count(key)) {
            ++report.consultations_known;
            continue;
        }
        ConsultationInput in;
        in.consultation_date = date;
        in.reason = texts[0];
        in.anamnesis_text = texts[1];
        in.clinical_assessment = texts[2];
        in.treatment_performed = texts[3];
        in.advice_given = texts[4];
        in.follow_up_date = read_text(element, "follow_up_date");
        if (consultations::create(db, patient->second, std::move(in), today).ok()) {
            ++report.consultations_added;
            tables.consultation_keys.insert(std::move(key));
        } else {
            ++report.consultations_refused;
        }
    }
    return {};
}

Result<void, DomainError> import_contacts(const Db& db, const std::vector<Json>& contacts, ImportTables& tables,
                                          ImportReport& report) {
    auto existing = contacts::list_all(db);
    if (!existing) return err(std::move(existing).error());
    for (const Contact& c : existing.value()) {
        if (c.rpps) tables.rpps.insert(*c.rpps);
        tables.contact_names.insert(contact_name_key(c.name));
    }

    for (const Json& element : contacts) {
        const std::string last = text::trim(text_or_empty(element, "last_name"));
        const std::string first = text::trim(text_or_empty(element, "first_name"));
        if (last.empty()) {
            ++report.contacts_refused;
            continue;
        }
        std::string key_a = contact_name_key(first + " " + last);
        const std::string key_b = contact_name_key(last + " " + first);
        std::optional<std::string> rpps;
        if (auto written = read_text(element, "rpps")) rpps = compact_rpps(*written);
        const bool known = (rpps && tables.rpps.count(*rpps) > 0) || tables.contact_names.count(key_a) > 0 ||
                           tables.contact_names.count(key_b) > 0;
        if (known) {
            ++report.contacts_known;
            continue;
        }
        SplitAddress address;
        if (auto written = read_text(element, "address")) address = split_contact_address(*written);
        std::optional<std::string> note = read_text(element, "note");
        if (auto site = read_text(element, "website")) {
            const std::string line = "Site web : " + *site;
            note = note ? *note + "\n" + line : line;
        }
        bool added = contacts::create(db, build_contact_input(first, last, element, address, rpps, note, true)).ok();
        if (!added)
            added = contacts::create(db, build_contact_input(first, last, element, address, rpps, note, false)).ok();
        if (!added) {
            ++report.contacts_refused;
            continue;
        }
        ++report.contacts_added;
        tables.contact_names.insert(std::move(key_a));
        if (rpps) tables.rpps.insert(*rpps);
    }
    return {};
}

Result<void, DomainError> import_invoices(const Db& db, const std::vector<Json>& invoices,
                                          const ImportTables& tables, ImportReport& report, std::string_view today) {
    for (const Json& element : invoices) {
        ImportedInvoice in;
        if (auto ref = read_text(element, "patient_ref"))
            if (auto it = tables.refs.find(*ref); it != tables.refs.end()) in.patient_id = it->second;
        in.amount_cents = -1;
        if (auto it = element.find("amount_cents"); it != element.end()) {
            if (it->is_number_integer() && !(it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX))
                in.amount_cents = it->get<std::int64_t>();
        }
        in.invoice_number = text_or_empty(element, "number");
        in.patient_name = text_or_empty(element, "patient_name");
        in.issue_date = text_or_empty(element, "issue_date");
        in.act_label = text_or_empty(element, "act_label");
        in.payment_method = text_or_empty(element, "payment_method");
        in.service_date = read_text(element, "service_date").value_or(in.issue_date);
        in.patient_address = read_text(element, "patient_address");
        in.notes = read_text(element, "notes");
        in.cancelled = read_text(element, "status") == std::optional<std::string>("cancelled");
        auto done = billing::import_invoice(db, std::move(in), today);
        if (!done)
            ++report.invoices_refused;
        else if (done.value())
            ++report.invoices_added;
        else
            ++report.invoices_known;
    }
    return {};
}

Result<void, DomainError> import_templates(const Db& db, const std::vector<Json>& templates, ImportReport& report) {
    auto existing = templates::list(db, std::nullopt);
    if (!existing) return err(std::move(existing).error());
    std::vector<std::pair<std::string, std::string>> pairs;
    pairs.reserve(existing.value().size());
    for (const Template& t : existing.value()) pairs.emplace_back(t.category, t.shortcut);

    for (const Json& element : templates) {
        std::string category = text_or_empty(element, "category");
        std::string shortcut = text_or_empty(element, "shortcut");
        shortcut = text::to_lower(std::string_view(shortcut).substr(std::min(shortcut.find_first_not_of('/'), shortcut.size())));
        const bool known = std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) {
            return p.first == category && p.second == shortcut;
        });
        if (known) {
            ++report.templates_known;
            continue;
        }
        TemplateInput in{std::move(category), std::move(shortcut), text_or_empty(element, "content")};
        if (templates::create(db, std::move(in)).ok())
            ++report.templates_added;
        else
            ++report.templates_refused;
    }
    return {};
}

DomainResult<ImportReport> import(const Db& db, const Payload& payload, std::string_view today) {
    if (payload.patients.size() > 50'000 || payload.invoices.size() > 200'000 || payload.templates.size() > 2'000 ||
        payload.consultations.size() > 300'000 || payload.contacts.size() > 20'000)
        return err(DomainError::invalid(std::string(kTooManyElements)));
    ImportReport report;
    report.source = std::string(text::first_code_points(payload.source, 40));
    ImportTables tables;
    ZUVI_TRY(import_profile(db, payload.billing_profile, report));
    ZUVI_TRY(import_patients(db, payload.patients, tables, report, today));
    ZUVI_TRY(import_consultations(db, payload.consultations, tables, report, today));
    ZUVI_TRY(import_contacts(db, payload.contacts, tables, report));
    ZUVI_TRY(import_invoices(db, payload.invoices, tables, report, today));
    ZUVI_TRY(import_templates(db, payload.templates, report));
    return report;
}

}  // namespace zuvi::exchange

namespace zuvi::core {

Result<exchange::ImportReport, CoreError> exchange_import(CoreState& st, std::string_view content,
                                                          std::string_view passphrase) {
    ZUVI_TRY(require_titulaire(st));
    auto payload = exchange::read(content, passphrase);
    if (!payload) return err(from_domain_error(std::move(payload).error()));
    const LocalStamp stamp = st.clock.stamp();
    ZUVI_TRY(create_backup(st, BackupKind::manual(), stamp));
    const std::string date = today(st);
    backup::pause_at("import-before-merge");
    auto guard = lock_session(st);
    Session* s = guard.session();
    if (!s) return err(CoreError::locked());
    ZUVI_TRY(exchange::require_titulaire_acting(*s->db));
    auto report = exchange::import(*s->db, payload.value(), date);
    if (!report) return err(from_domain_error(std::move(report).error()));
    return std::move(report).value();
}

}  // namespace zuvi::core
