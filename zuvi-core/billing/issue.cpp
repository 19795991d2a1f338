#include "billing/issue.hpp"

#include <array>
#include <span>

#include <fmt/format.h>

#include "billing/profile.hpp"
#include "db/activity.hpp"
#include "db/data.hpp"
#include "db/ids.hpp"
#include "db/records.hpp"
#include "patients/patients.hpp"
#include "practitioners/practitioners.hpp"

namespace zuvi::billing {

namespace {

using IF = records::TextField<InvoiceInput>;
using OptText = std::optional<std::string>;

const std::array<IF, 8> kInputFields = {{
    {"patient_id", &InvoiceInput::patient_id, nullptr},
    {"consultation_id", nullptr, &InvoiceInput::consultation_id},
    {"service_date", &InvoiceInput::service_date, nullptr},
    {"act_label", &InvoiceInput::act_label, nullptr},
    {"amount", &InvoiceInput::amount, nullptr},
    {"payment_method", &InvoiceInput::payment_method, nullptr},
    {"notes", nullptr, &InvoiceInput::notes},
    {"performed_by_id", nullptr, &InvoiceInput::performed_by_id},
}};
constexpr std::array<std::size_t, 5> kRequired = {0, 2, 3, 4, 5};

constexpr const char* kNoProfile =
    "Renseignez d'abord votre profil de facturation (au moins votre nom) dans les Réglages.";
constexpr const char* kClockBehind =
    "La date du jour est antérieure à celle de la dernière facture : vérifiez l'horloge de l'ordinateur.";

// The series' next place is read and taken in this one statement, so a
// failed write takes no number; UNIQUE (practitioner_id, year, seq) and the
// unique number refuse a double in any case. Past the last place (?16) it
// writes nothing. The last place is one step down the series' index from
// its end: written as an aggregate, the bound on it would be pushed into the
// aggregate as a HAVING, which turns off SQLite's MAX() shortcut and reads
// the whole year's series at every issue.
constexpr const char* kInsert =
    "INSERT INTO invoices (id, year, seq, invoice_number, patient_id, patient_name, patient_address, "
    "consultation_id, issue_date, service_date, act_label, amount_cents, payment_method, notes, practitioner_id, "
    "performed_by_id) SELECT ?1, ?2, n, printf('%04d-', ?2) || ?15 || printf('%06d', n), ?3, ?4, ?5, ?6, ?7, ?8, "
    "?9, ?10, ?11, ?12, ?13, ?14 FROM (SELECT COALESCE((SELECT seq FROM invoices WHERE practitioner_id = ?13 AND "
    "year = ?2 ORDER BY seq DESC LIMIT 1), 0) + 1 AS n) WHERE n <= ?16";

// A number holds six digits of place: the PDF's file name, the mail and the
// import read no more.
constexpr std::int64_t kLastPlace = 999'999;

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += sep;
        out += parts[i];
    }
    return out;
}

OptText non_empty(std::string s) { return s.empty() ? OptText{} : OptText{std::move(s)}; }

// The patient's address as it stands today, for the invoice's own copy.
OptText address_copy(const Patient& p) {
    const OptText town = non_empty(joined(collect_present_parts({p.postal_code, p.city}), " "));
    return non_empty(joined(collect_present_parts({p.address_line, town}), ", "));
}

// Latest issue date of the practitioner's invoices, imported and cancelled
// ones included: the first entry of the practitioner's issue-date index.
DomainResult<OptText> latest_issue_date(const Db& db, const std::string& practitioner_id) {
    auto rows = db::query(db, "SELECT max(issue_date) AS d FROM invoices WHERE practitioner_id = ?1",
                          {Json(practitioner_id)});
    if (!rows) return err(domain::from_db_error(rows.error()));
    if (rows->empty()) return OptText{};
    return records::opt_text_of(rows->front(), "d");
}

// A performer other than the issuer must be one for whom the issuer
// collects the fees, under a relation in force on the date of care.
Result<void, DomainError> ensure_collected_for(const Db& db, const Practitioner& issuer, const std::string& performer,
                                               const std::string& service_date) {
    if (issuer.role == "titulaire") {
        auto rows = db::query(db,
                              "SELECT 1 FROM fee_relations WHERE practitioner_id = ?1 AND collects = 'titulaire' "
                              "AND start_date <= ?2 AND (end_date IS NULL OR end_date >= ?2) LIMIT 1",
                              {Json(performer), Json(service_date)});
        if (!rows) return err(domain::from_db_error(rows.error()));
        if (!rows->empty()) return {};
    }
    return err(data::field_error("Acte réalisé par",
                                 "aucune relation en vigueur à la date des soins où vous encaissez pour ce praticien"));
}

}  // namespace

std::optional<InvoiceInput> invoice_input_from_json(const Json& value) {
    return records::read_form(value, kInputFields, kRequired, records::ArrayForm::Whole);
}

std::vector<std::string> collect_present_parts(std::initializer_list<std::optional<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts)
        if (p) out.push_back(*p);
    return out;
}

DomainResult<Invoice> issue_invoice(const Db& db, InvoiceInput in, std::string_view today) {
    auto profile = get_profile(db);
    if (!profile) return err(std::move(profile).error());
    if (!profile->practitioner_name) return err(DomainError::invalid(kNoProfile));

    auto patient = patients::get(db, in.patient_id);
    if (!patient) return err(std::move(patient).error());

    auto service_date = data::require_date("Date de la consultation", OptText{in.service_date}, today, false);
    if (!service_date) return err(std::move(service_date).error());
    auto act = data::require_text("Acte", OptText{in.act_label}, 200);
    if (!act) return err(std::move(act).error());
    auto cents = data::parse_amount_cents("Montant", in.amount);
    if (!cents) return err(std::move(cents).error());
    auto method = data::check_choice("Mode de paiement", OptText{in.payment_method},
                                     std::span<const std::string_view>(kPaymentMethods));
    if (!method) return err(std::move(method).error());
    if (!method.value()) return err(data::field_error("Mode de paiement", "obligatoire"));
    auto notes = data::optional_text("Notes", in.notes, 1000, true);
    if (!notes) return err(std::move(notes).error());

    if (in.consultation_id) {
        auto rows = db::query(db, "SELECT patient_id FROM consultations WHERE id = ?1", {Json(*in.consultation_id)});
        if (!rows) return err(domain::from_db_error(rows.error()));
        if (rows->empty() || records::opt_text_of(rows->front(), "patient_id") != OptText{patient->id})
            return err(DomainError::invalid("Champ « Consultation » : elle n'appartient pas à ce patient."));
    }

    const std::string me = db::acting_practitioner(db);
    auto latest = latest_issue_date(db, me);
    if (!latest) return err(std::move(latest).error());
    if (latest.value() && std::string_view(today) < *latest.value()) return err(DomainError::invalid(kClockBehind));

    const std::int64_t year = std::stoll(std::string(today.substr(0, 4)));
    const std::string name = patient->first_name + " " + patient->last_name;

    auto issuer = practitioners::get(db, me);
    if (!issuer) return err(std::move(issuer).error());
    OptText performer;
    if (in.performed_by_id && *in.performed_by_id != issuer->id) {
        auto named = practitioners::get(db, *in.performed_by_id);
        if (!named) return err(std::move(named).error());
        ZUVI_TRY(ensure_collected_for(db, issuer.value(), named->id, service_date.value()));
        performer = named->id;
    }

    const std::string mark = issuer->initials.empty() ? std::string() : issuer->initials + "-";
    const std::string id = ids::new_id();
    auto written = db::execute(
        db, kInsert,
        {Json(id), Json(year), Json(patient->id), Json(name), records::opt_json(address_copy(patient.value())),
         records::opt_json(in.consultation_id), Json(std::string(today)), Json(service_date.value()),
         Json(act.value()), Json(cents.value()), Json(*method.value()), records::opt_json(notes.value()), Json(me),
         records::opt_json(performer), Json(mark), Json(kLastPlace)});
    if (!written) return err(domain::from_db_error(written.error()));
    if (written.value() == 0)
        return err(DomainError::invalid(fmt::format(
            "La série de factures de {} est complète : {} est le dernier numéro de l'année, aucune autre facture "
            "ne peut être émise avant le 1er janvier.",
            year, kLastPlace)));

    auto back = get_invoice(db, id);
    if (!back) return back;
    activity::log(db, "émise", "facture", id, back->invoice_number);
    return back;
}

}  // namespace zuvi::billing
