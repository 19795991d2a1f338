/*
 * Holds the category and payment tables, checks an entered expense and offers helpers for rights,
 * deletion and reading columns. check_expense takes the fields one after another, returns the
 * first error it meets and otherwise hands back a ValidExpense; it writes nothing. Meals go
 * through deductions::meal_deduction, so the amount kept can differ from the amount entered. The
 * column readers report a wrong type by returning false and leave the output as it was.
 */
#include "accounting/entries.hpp"

#include <charconv>

#include <fmt/format.h>

#include "accounting/deductions.hpp"
#include "base/text.hpp"
#include "db/access.hpp"
#include "db/data.hpp"

namespace zuvi::accounting {

// "vehicule_bareme" and "materiel" need their labels here although check_expense restricts them:
// the first is refused as input, the second is tied to the kind "immobilisation". The number of
// entries must agree with the size of kCategoryCodes.
const std::array<Labelled, 24> kCategories = {{
    {"loyer", "Loyer et charges du cabinet"},
    {"energie", "Électricité, eau, chauffage"},
    {"assurance", "Assurances (RCP, local)"},
    {"telecom", "Téléphone, internet, logiciels, abonnements"},
    {"fournitures", "Fournitures et petit matériel"},
    {"entretien", "Entretien et réparations"},
    {"honoraires", "Honoraires (comptable, association de gestion)"},
    {"formation", "Formation, congrès, documentation"},
    {"deplacement", "Déplacements et véhicule"},
    {"vehicule_bareme", "Indemnités kilométriques (barème)"},
    {"repas", "Repas pris seul pendant l'activité (part déductible calculée)"},
    {"repas_affaires", "Repas d'affaires et réceptions (invitations)"},
    {"cotisations_pro", "Cotisations professionnelles (syndicat, ordre)"},
    {"cotisations_provision", "Cotisations sociales : provisions de l'année (appels provisionnels)"},
    {"cotisations_regul", "Cotisations sociales : régularisation de l'année précédente"},
    {"csg_crds_provision", "CSG-CRDS (comprise dans les cotisations URSSAF)"},
    {"csg_crds_regul", "CSG-CRDS : régularisation de l'année précédente"},
    {"cotisations_sociales", "Cotisation sociale URSSAF"},
    {"impots", "Impôts et taxes (CFE)"},
    {"banque", "Frais bancaires"},
    {"redevance", "Redevances et rétrocessions d'honoraires"},
    {"retrocession", "Rétrocession reversée (collaboration dans un autre cabinet)"},
    {"autres", "Autres frais"},
    {"materiel", "Matériel durable (amorti)"},
}};

// vehicle_set writes "autre" for its generated expense, so that code must stay in the table.
const std::array<Labelled, 6> kPaymentMethods = {{
    {"especes", "Espèces"},
    {"cheque", "Chèque"},
    {"carte", "Carte bancaire"},
    {"virement", "Virement"},
    {"prelevement", "Prélèvement"},
    {"autre", "Autre"},
}};

namespace {

// Derives the list of accepted codes from the labelled table, so that a new entry is accepted and
// labelled together.
template <std::size_t N>
constexpr std::array<std::string_view, N> codes_of(const std::array<Labelled, N>& table) {
    std::array<std::string_view, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = table[i].code;
    return out;
}

// An unknown code gives an empty view, which payment_label uses to detect it.
template <std::size_t N>
std::string_view label_in(const std::array<Labelled, N>& table, std::string_view code) {
    for (const auto& e : table)
        if (e.code == code) return e.label;
    return {};
}

// The error texts in check_expense spell these limits out, so a change here needs the same change
// there.
constexpr std::int64_t kMaxAmortYears = 20;
constexpr std::int32_t kFirstBookYear = 2000;
constexpr std::int32_t kLastBookYear = 2100;

DomainResult<std::optional<std::string>> checked_note(const std::optional<std::string>& note) {
    return data::optional_text("Note", note, 1000, true);
}

}  // namespace

// Keep these two below their tables: within one source file, objects set up at run time are
// initialised in order of definition.
const std::array<std::string_view, 24> kCategoryCodes = codes_of(kCategories);
const std::array<std::string_view, 6> kPaymentCodes = codes_of(kPaymentMethods);

// Unlike payment_label, this has no catch-all: an unknown code returns an empty view, which the
// caller has to handle.
std::string_view category_label(std::string_view code) { return label_in(kCategories, code); }
std::string_view payment_label(std::string_view code) {
    // The exports write a label in every row; a code from an older version
    // or written otherwise reads as the catch-all.
    const std::string_view label = label_in(kPaymentMethods, code);
    return label.empty() ? std::string_view("Autre") : label;
}

// These four are functions rather than constants because required_choice takes a pointer to one
// and calls it only when the value is missing.
DomainError err_nature_required() { return data::field_error("Nature", "obligatoire"); }
DomainError err_category_required() { return data::field_error("Catégorie", "obligatoire"); }
DomainError err_payment_required() { return data::field_error("Mode de règlement", "obligatoire"); }
DomainError err_frequency_required() { return data::field_error("Fréquence", "obligatoire"); }

bool is_blank(const std::optional<std::string>& text) { return !text || text::trim(*text).empty(); }

// Reads just the first four characters: "2024-05-01" gives 2024, while "202-05" gives nothing
// because parsing stops before the fourth. The size test keeps the end pointer inside the text.
std::optional<std::int32_t> parse_year4(std::string_view date) {
    if (date.size() < 4) return std::nullopt;
    std::int32_t y = 0;
    auto [p, ec] = std::from_chars(date.data(), date.data() + 4, y);
    if (ec != std::errc() || p != date.data() + 4) return std::nullopt;
    return y;
}

// Takes the input by value so that its texts can be moved out. After such a move only the copy in
// v may be read, as with expense_date and label.
DomainResult<ValidExpense> check_expense(ExpenseInput in, std::string_view today) {
    ValidExpense v;

    auto date = data::require_date("Date", std::optional<std::string>(std::move(in.expense_date)), today, false);
    if (!date) return err(std::move(date).error());
    v.expense_date = std::move(date.value());
    // No list reaches outside these years, so an entry there would be lost.
    const auto year = parse_year4(v.expense_date).value_or(0);
    // A year that could not be read became 0 above and is refused here as well.
    if (year < kFirstBookYear || year > kLastBookYear)
        return err(data::field_error("Date", "année entre 2000 et 2100"));

    auto label = data::require_text("Libellé", std::optional<std::string>(std::move(in.label)), 200);
    if (!label) return err(std::move(label).error());
    v.label = std::move(label.value());

    auto kind = required_choice("Nature", in.kind, kKinds, err_nature_required);
    if (!kind) return err(std::move(kind).error());
    v.kind = std::move(kind.value());

    auto category = required_choice("Catégorie", in.category, kCategoryCodes, err_category_required);
    if (!category) return err(std::move(category).error());
    v.category = std::move(category.value());

    // The category is overwritten for durable equipment, whatever valid code came in, and
    // "materiel" is refused for other kinds. In a finished ValidExpense the two therefore go
    // together, and only such an entry has amort_years.
    if (v.kind == "immobilisation") {
        if (!in.amort_years || *in.amort_years < 1 || *in.amort_years > kMaxAmortYears)
            return err(data::field_error("Durée d'amortissement", "entre 1 et 20 ans"));
        v.amort_years = in.amort_years;
        v.category = "materiel";
    } else {
        if (in.amort_years) return err(data::field_error("Durée d'amortissement", "réservée au matériel durable"));
        if (v.category == "materiel")
            return err(data::field_error("Catégorie", "« Matériel durable » se saisit avec la nature « matériel »"));
    }

    auto amount = data::parse_amount_cents("Montant", in.amount);
    if (!amount) return err(std::move(amount).error());
    if (amount.value() == 0) return err(data::field_error("Montant", "doit être supérieur à zéro"));

    // The category tested is the one possibly replaced above, so equipment entered under "repas"
    // has already become "materiel" and takes the last branch.
    if (v.category == "repas") {
        if (v.kind != "charge") return err(data::field_error("Nature", "un repas se saisit comme une dépense"));
        // The entered amount is the price of one meal, and a missing count means one. At 1500
        // cents with 3 meals, amount_cents becomes 2850 and paid_cents stays 1500.
        const std::int64_t meals = in.meals.value_or(1);
        auto deductible = deductions::meal_deduction(year, amount.value(), meals);
        if (!deductible) return err(std::move(deductible).error());
        if (deductible.value() == 0)
            return err(data::field_error(
                "Montant", "ce repas ne dépasse pas la valeur d'un repas à domicile : rien à déduire"));
        v.amount_cents = deductible.value();
        v.paid_cents = amount.value();
        v.meals = meals;
    } else if (v.category == "vehicule_bareme") {
        // vehicle_set creates this expense itself and finds it by vehicle_year; a hand-entered one
        // would count beside it.
        return err(data::field_error("Catégorie", "l'indemnité kilométrique se saisit dans « Frais de véhicule »"));
    } else {
        if (in.meals) return err(data::field_error("Nombre de repas", "réservé à la catégorie « repas »"));
        if (v.category == "repas_affaires") {
            // Checked ahead of the common note check below because this category makes the note
            // mandatory. checked_note takes in.note by const reference, so it can be checked again
            // later.
            auto note = checked_note(in.note);
            if (!note) return err(std::move(note).error());
            if (is_blank(note.value()))
                return err(data::field_error(
                    "Note", "obligatoire pour un repas d'affaires : indiquez qui était invité et pourquoi"));
        }
        v.amount_cents = amount.value();
    }

    auto payment = required_choice("Mode de règlement", in.payment_method, kPaymentCodes, err_payment_required);
    if (!payment) return err(std::move(payment).error());
    v.payment_method = std::move(payment.value());

    auto note = checked_note(in.note);
    if (!note) return err(std::move(note).error());
    v.note = std::move(note.value());
    return v;
}

Result<void, DomainError> require_rights(const Db& db) {
    auto ctx = access::load_context(db);
    if (!ctx) return err(std::move(ctx).error());
    // A titulaire passes whatever the scope; anyone else needs exactly the scope "own".
    if (!ctx->is_titulaire && ctx->compta_scope != "own") return err(DomainError::invalid(kNoRights));
    return {};
}

// Separates two failures: an error from check_choice is passed on, while an empty result means no
// value was given and yields the field's own "missing" error.
DomainResult<std::string> required_choice(std::string_view label, const std::string& value,
                                          std::span<const std::string_view> allowed, DomainError (*missing)()) {
    auto r = data::check_choice(label, std::optional<std::string>(value), allowed);
    if (!r) return err(std::move(r).error());
    if (!r.value()) return err(missing());
    return std::move(*r.value());
}

// SQL cannot bind a table name as a parameter, so it goes into the statement text; callers must
// pass a fixed name from the code, of a table with id and practitioner_id columns.
Result<void, DomainError> delete_own_row(const Db& db, std::string_view table, std::string_view id) {
    if (!ids::is_well_formed(id)) return err(DomainError::not_found());
    auto done = db::execute(db, fmt::format("DELETE FROM {} WHERE id = ?1 AND practitioner_id = ?2", table),
                            {Json(std::string(id)), Json(db::acting_practitioner(db))});
    if (!done) return err(domain::from_db_error(done.error()));
    // A row of another practitioner gives the same answer as an id that does not exist.
    if (done.value() == 0) return err(DomainError::not_found());
    return {};
}

// Text bounds for comparing with stored dates; vehicle_get uses both as inclusive.
std::string first_day(std::int32_t year) { return fmt::format("{}-01-01", year); }
std::string last_day(std::int32_t year) { return fmt::format("{}-12-31", year); }

// False means the column is missing, null or not a string.
bool read_text(const Row& row, const char* col, std::string& out) {
    auto it = row.find(col);
    if (it == row.end() || !it->second.is_string()) return false;
    out = it->second.get<std::string>();
    return true;
}

bool read_integer(const Row& row, const char* col, std::int64_t& out) {
    auto it = row.find(col);
    if (it == row.end() || !it->second.is_number_integer()) return false;
    // is_number_integer is also true for unsigned values; one above INT64_MAX would turn negative
    // in the conversion.
    if (it->second.is_number_unsigned() && it->second.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return false;
    out = it->second.get<std::int64_t>();
    return true;
}

// A missing column counts as null: out is emptied and the result is true, so a misspelt column
// name goes unnoticed. False is left for a value of the wrong type.
bool read_opt_text(const Row& row, const char* col, std::optional<std::string>& out) {
    auto it = row.find(col);
    if (it == row.end() || it->second.is_null()) {
        out.reset();
        return true;
    }
    std::string s;
    if (!read_text(row, col, s)) return false;
    out = std::move(s);
    return true;
}

bool read_opt_integer(const Row& row, const char* col, std::optional<std::int64_t>& out) {
    auto it = row.find(col);
    if (it == row.end() || it->second.is_null()) {
        out.reset();
        return true;
    }
    // Read into a local first, so out keeps its old value when the column holds something else.
    std::int64_t n = 0;
    if (!read_integer(row, col, n)) return false;
    out = n;
    return true;
}

}  // namespace zuvi::accounting
