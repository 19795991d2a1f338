/*
 * Reads, checks and saves one billing profile row per practitioner. The kFields table drives the
 * form reader, the row reader and the JSON writer, while kWritten names the columns a save may
 * change. A save fills in a missing job title, has validate_profile turn the form into fifteen
 * values in kWritten order, binds them after the practitioner's id and runs the upsert. The order
 * of kWritten, the slots in validate_profile and the parameters must agree, since values meet
 * columns by position alone.
 */
#include "billing/profile.hpp"

#include <array>
#include <span>

#include <fmt/format.h>

#include "db/data.hpp"
#include "db/ids.hpp"
#include "db/records.hpp"

namespace zuvi::billing {

namespace {

using PF = records::TextField<BillingProfile>;
using OptText = std::optional<std::string>;

// A field added to BillingProfile stays out of the form, the JSON and the read row until it has an
// entry here. The order matters for a form sent as an array.
const std::array<PF, 16> kFields = {{
    {"practitioner_name", nullptr, &BillingProfile::practitioner_name},
    {"practitioner_first_name", nullptr, &BillingProfile::practitioner_first_name},
    {"job_title", nullptr, &BillingProfile::job_title},
    {"title", nullptr, &BillingProfile::title},
    {"practice_name", nullptr, &BillingProfile::practice_name},
    {"address_line", nullptr, &BillingProfile::address_line},
    {"postal_code", nullptr, &BillingProfile::postal_code},
    {"city", nullptr, &BillingProfile::city},
    {"phone", nullptr, &BillingProfile::phone},
    {"email", nullptr, &BillingProfile::email},
    {"siret", nullptr, &BillingProfile::siret},
    {"adeli", nullptr, &BillingProfile::adeli},
    {"rpps", nullptr, &BillingProfile::rpps},
    {"mentions", nullptr, &BillingProfile::mentions},
    {"default_act_label", nullptr, &BillingProfile::default_act_label},
    {"default_amount", nullptr, &BillingProfile::default_amount},
}};

// The written columns, in the order of the statement's ?2 to ?16.
constexpr std::array<std::string_view, 15> kWritten = {
    "practitioner_name", "practitioner_first_name", "job_title", "title",   "practice_name",
    "address_line",      "postal_code",             "city",      "phone",   "email",
    "siret",             "rpps",                    "mentions",  "default_act_label", "default_amount"};

// Builds the text once, on the first call, and reuses it. Each column gives a pair such as "city =
// excluded.city", so a conflict overwrites the old value even when the new one is null. The
// placeholder range 2 to 16 is tied to the fifteen names in kWritten; a new column means changing
// both.
const std::string& upsert_sql() {
    static const std::string sql = [] {
        std::string cols, sets;
        for (std::string_view c : kWritten) {
            if (!cols.empty()) {
                cols += ", ";
                sets += ", ";
            }
            cols += c;
            sets += fmt::format("{0} = excluded.{0}", c);
        }
        return fmt::format(
            "INSERT INTO billing_profile (practitioner_id, {}) VALUES (?1, {}) ON CONFLICT (practitioner_id) DO "
            "UPDATE SET {}, updated_at = clock_now()",
            cols, fmt::join(db::placeholders(2, 16), ", "), sets);
    }();
    return sql;
}

DomainResult<BillingProfile> read_profile(const Db& db, const std::string& practitioner_id) {
    auto rows = db::query(db, "SELECT * FROM billing_profile WHERE practitioner_id = ?1", {Json(practitioner_id)});
    if (!rows) return err(domain::from_db_error(rows.error()));
    // A practitioner who has saved nothing yet is no error: the answer is a profile with all
    // fields absent.
    if (rows->empty()) return BillingProfile{};
    auto p = records::from_row(std::move(rows->front()), kFields, std::span<const std::size_t>());
    if (!p) return err(DomainError::database("profil illisible"));
    return std::move(*p);
}

// "1 234,5" → "1234.50".
DomainResult<OptText> normalised_amount(std::string_view label, const OptText& value) {
    auto typed = data::optional_text(label, value, 20, false);
    // Passes on both the refusal and the absent amount, so an amount left out stays absent instead
    // of becoming "0.00".
    if (!typed || !typed.value()) return typed;
    auto cents = data::parse_amount_cents(label, *typed.value());
    if (!cents) return err(std::move(cents).error());
    // The cents are padded to two digits: 6005 gives "60.05", not "60.5".
    return OptText{fmt::format("{}.{:02}", cents.value() / 100, cents.value() % 100)};
}

}  // namespace

std::optional<BillingProfileInput> profile_input_from_json(const Json& value) {
    auto p = records::read_form(value, kFields, std::span<const std::size_t>(), records::ArrayForm::Whole);
    if (!p) return std::nullopt;
    return BillingProfileInput{std::move(*p)};
}

Json profile_to_json(const BillingProfile& p) { return records::to_json(p, kFields); }

DomainResult<std::vector<Json>> validate_profile(BillingProfileInput in) {
    auto line = [](std::string_view label, const OptText& v, std::size_t max) {
        return data::optional_text(label, v, max, false);
    };
    auto lines = [](std::string_view label, const OptText& v, std::size_t max) {
        return data::optional_text(label, v, max, true);
    };
    // Each slot is the column's position in kWritten: slot 0 is bound to ?2 and slot 14 to ?16. A
    // wrong slot would put a valid text in another column without an error.
    std::array<OptText, 15> out;  // in statement order
    // Checked in this order, so a bad amount is named before a long name.
    auto take = [&](std::size_t at, DomainResult<OptText> r) -> Result<void, DomainError> {
        // The first refusal ends the validation, so the user is told of one field at a time.
        if (!r) return err(std::move(r).error());
        out[at] = std::move(r.value());
        return {};
    };
    ZUVI_TRY(take(14, normalised_amount("Montant par défaut", in.default_amount)));
    ZUVI_TRY(take(0, line("Nom du praticien", in.practitioner_name, 120)));
    ZUVI_TRY(take(1, line("Prénom du praticien", in.practitioner_first_name, 120)));
    ZUVI_TRY(take(2, line("Titre", in.job_title, 80)));
    ZUVI_TRY(take(3, lines("Mentions professionnelles", in.title, 500)));
    ZUVI_TRY(take(4, line("Nom du cabinet", in.practice_name, 120)));
    ZUVI_TRY(take(5, line("Adresse", in.address_line, 200)));
    ZUVI_TRY(take(6, line("Code postal", in.postal_code, 20)));
    ZUVI_TRY(take(7, line("Ville", in.city, 120)));
    ZUVI_TRY(take(8, data::check_phone("Téléphone", in.phone)));
    ZUVI_TRY(take(9, data::check_email("E-mail", in.email)));
    // The input's adeli has no slot here, so whatever the form holds for it is ignored and an
    // update leaves the stored value in place.
    ZUVI_TRY(take(10, data::check_digits("SIRET", in.siret, 14)));
    ZUVI_TRY(take(11, data::check_digits("RPPS", in.rpps, 11)));
    ZUVI_TRY(take(12, lines("Mentions légales", in.mentions, 2000)));
    ZUVI_TRY(take(13, line("Acte par défaut", in.default_act_label, 200)));
    std::vector<Json> values;
    values.reserve(out.size());
    for (auto& v : out) values.push_back(records::opt_json(v));
    return values;
}

DomainResult<BillingProfile> get_profile(const Db& db) { return read_profile(db, db::acting_practitioner(db)); }

// NotFound covers only the shape of the id. A well-formed id without a profile row gives an empty
// profile, as in read_profile.
DomainResult<BillingProfile> get_profile_for(const Db& db, std::string_view practitioner_id) {
    if (!ids::is_well_formed(practitioner_id)) return err(DomainError::not_found());
    return read_profile(db, std::string(practitioner_id));
}

DomainResult<BillingProfile> save_profile(const Db& db, BillingProfileInput input) {
    // Missing or null keeps the stored title; an empty text clears it.
    if (!input.job_title) {
        // Has to be read before the upsert overwrites the row. With no stored title the default is
        // used, so a first save without one stores kDefaultJobTitle; the title then goes through
        // the same checks as a typed one.
        auto current = get_profile(db);
        if (!current) return current;
        input.job_title = current->job_title.value_or(kDefaultJobTitle);
    }
    const std::string me = db::acting_practitioner(db);
    auto values = validate_profile(std::move(input));
    if (!values) return err(std::move(values).error());
    std::vector<Json> params;
    params.reserve(16);
    // The id comes first because it is ?1; the fifteen values that follow fill the rest, sixteen
    // in all.
    params.push_back(Json(me));
    for (auto& v : values.value()) params.push_back(std::move(v));
    auto done = db::execute(db, upsert_sql(), params);
    if (!done) return err(domain::from_db_error(done.error()));
    // Read again rather than built from the input, so the caller gets the normalised amount and
    // the stored adeli.
    return get_profile(db);
}

}  // namespace zuvi::billing
