/*
 * Stores the acting practitioner's invoicing choices as setting texts and turns them into typed
 * values. Reads go through get_setting and writes through set_setting, which build the same key,
 * so a value is found where it was put. A JSON form is first read for its shape by its reader,
 * then the matching setter checks the values before the first write. Each setter answers with what
 * its getter reads back, so the caller sees the defaults filled in.
 */
#include "billing/layout.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "billing/invoices.hpp"
#include "db/data.hpp"
#include "db/settings.hpp"

namespace zuvi::billing {

namespace {

constexpr const char* kFormat = "billing.format";
constexpr const char* kShowPayment = "billing.show_payment";
constexpr const char* kAccepted = "billing.accepted_payments";

std::string wrong_type(const Json& v, const char* expected) {
    return fmt::format("invalid type: {}, expected {}", jsonio::type_name(v), expected);
}

// The codes of the list that `present` accepts, in the list's order.
template <class Pred>
std::vector<std::string> codes_where(Pred present) {
    std::vector<std::string> out;
    for (std::string_view code : kPaymentMethods)
        if (present(code)) out.emplace_back(code);
    return out;
}

}  // namespace

// With the name "billing.format" and a practitioner id "p1" the key is "billing.format.p1". Values
// already stored are found only as long as this shape stays the same.
std::string setting_key(const Db& db, std::string_view name) {
    return std::string(name) + "." + db::acting_practitioner(db);
}

DomainResult<std::optional<std::string>> get_setting(const Db& db, std::string_view name) {
    return settings::read(db, setting_key(db, name));
}

Result<void, DomainError> set_setting(const Db& db, std::string_view name, std::string_view value) {
    return settings::write(db, setting_key(db, name), value);
}

// Finds both values first, by position or by name, then checks them on one path, so [true,
// "elegant"] and the object with the same values give the same layout.
Result<InvoiceLayout, std::string> layout_from_json(const Json& value) {
    const Json* show = nullptr;
    const Json* format = nullptr;
    if (value.is_array()) {
        if (value.empty() || value.size() > 2)
            return err(fmt::format("invalid length {}, expected 1 or 2 elements", value.size()));
        show = &value[0];
        if (value.size() == 2) format = &value[1];
    } else if (value.is_object()) {
        if (jsonio::has_duplicate(value)) return err(std::string("duplicate field in struct InvoiceLayout"));
        if (value.contains("show_payment_method")) show = &value["show_payment_method"];
        if (value.contains("format")) format = &value["format"];
    } else {
        return err(wrong_type(value, "struct InvoiceLayout"));
    }
    if (!show) return err(std::string("missing field `show_payment_method`"));
    // A null here is a present value of the wrong type and is refused, whereas a null format
    // counts as absent.
    if (!show->is_boolean()) return err(wrong_type(*show, "a boolean"));
    InvoiceLayout layout{show->get<bool>(), std::nullopt};
    if (format && !format->is_null()) {
        if (!format->is_string()) return err(wrong_type(*format, "a string"));
        layout.format = format->get<std::string>();
    }
    return layout;
}

Json layout_to_json(const InvoiceLayout& layout) {
    Json j = Json::object();
    j["show_payment_method"] = layout.show_payment_method;
    j["format"] = layout.format ? Json(*layout.format) : Json(nullptr);
    return j;
}

DomainResult<InvoiceLayout> get_layout(const Db& db) {
    auto format = get_setting(db, kFormat);
    if (!format) return err(std::move(format).error());
    auto show = get_setting(db, kShowPayment);
    if (!show) return err(std::move(show).error());
    const auto& f = format.value();
    // Only a stored "0" hides the payment method; an absent or different text shows it. An unknown
    // stored format falls back to "classique" instead of failing.
    return InvoiceLayout{show.value() != std::optional<std::string>("0"),
                         f && (*f == "elegant" || *f == "classique") ? *f : std::string("classique")};
}

DomainResult<InvoiceLayout> set_layout(const Db& db, const InvoiceLayout& layout) {
    // Checked before either write, so an unknown format leaves both stored settings as they were.
    if (layout.format && *layout.format != "classique" && *layout.format != "elegant")
        return err(data::field_error("Format de la facture", "valeur inconnue"));
    ZUVI_TRY(set_setting(db, kShowPayment, layout.show_payment_method ? "1" : "0"));
    if (layout.format) ZUVI_TRY(set_setting(db, kFormat, *layout.format));
    return get_layout(db);
}

// Checks types only: an empty array or an unknown code passes here and is refused by
// set_accepted_payments.
Result<std::vector<std::string>, std::string> methods_from_json(const Json& value) {
    if (!value.is_array()) return err(wrong_type(value, "a sequence"));
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& v : value) {
        if (!v.is_string()) return err(wrong_type(v, "a string"));
        out.push_back(v.get<std::string>());
    }
    return out;
}

DomainResult<std::vector<std::string>> get_accepted_payments(const Db& db) {
    auto stored = get_setting(db, kAccepted);
    if (!stored) return err(std::move(stored).error());
    std::vector<std::string_view> pieces;
    if (stored.value()) {
        std::string_view rest = *stored.value();
        // Cut at every comma, untrimmed: "especes ,cheque" knows only "cheque".
        for (auto at = rest.find(','); at != std::string_view::npos; at = rest.find(',')) {
            pieces.push_back(rest.substr(0, at));
            rest.remove_prefix(at + 1);
        }
        // Takes what follows the last comma: "a,b" gives "a" in the loop and "b" here, and a text
        // without a comma gives itself.
        pieces.push_back(rest);
    }
    auto found = codes_where([&](std::string_view c) { return std::find(pieces.begin(), pieces.end(), c) != pieces.end(); });
    // Nothing stored, or no known code among the pieces, means that the whole list is accepted.
    if (found.empty()) return codes_where([](std::string_view) { return true; });
    return found;
}

DomainResult<std::vector<std::string>> set_accepted_payments(const Db& db, const std::vector<std::string>& methods) {
    constexpr const char* kLabel = "Moyens de paiement";
    if (methods.empty()) return err(data::field_error(kLabel, "gardez au moins un moyen de paiement"));
    for (const auto& m : methods)
        if (std::find(kPaymentMethods.begin(), kPaymentMethods.end(), m) == kPaymentMethods.end())
            return err(data::field_error(kLabel, "valeur inconnue"));
    // Rebuilt from the fixed list, so the sender's order and duplicates disappear. At least one
    // known code was given, so the result is not empty.
    const auto codes =
        codes_where([&](std::string_view c) { return std::find(methods.begin(), methods.end(), c) != methods.end(); });
    std::string stored;
    // The comma is what get_accepted_payments cuts at, so a code must not contain one.
    for (const auto& c : codes) stored += (stored.empty() ? "" : ",") + c;
    ZUVI_TRY(set_setting(db, kAccepted, stored));
    return get_accepted_payments(db);
}

}  // namespace zuvi::billing
