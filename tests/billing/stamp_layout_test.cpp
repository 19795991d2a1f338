// The stamp, the invoice layout and the accepted payment methods through the
// real host: image checks, position and size rounded half to even, the
// defaults, what a stored value reads back as, and one practitioner's
// settings apart from another's.
#include <gtest/gtest.h>

#include <string>

#include "billing/stamp.hpp"
#include "billing_host.hpp"

using namespace zuvi;
using testkit::b64;
using testkit::BillingHost;
using testkit::code_of;
using testkit::message_of;

namespace {

// Most significant byte first, as PNG stores its integers: 1000 is 0x3E8 and gives 00 00 03 E8.
// The braces build the string from four chars, so zero bytes are kept.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A PNG signature and header for width × height; the checks read no further.
std::string png(std::uint32_t width, std::uint32_t height) {
    // 13 is the length of the IHDR data: 4 bytes of width, 4 of height and the 5 that follow.
    // Lengths are given for both literals because the last one contains zero bytes. Width ends at
    // byte 20 and height at byte 24, which the truncated case below relies on.
    return std::string("\x89PNG\r\n\x1A\n", 8) + be32(13) + "IHDR" + be32(width) + be32(height) +
           std::string("\x08\x06\0\0\0", 5);
}

// Joins code and message into one text, so a table row can expect either "ok" or a precise
// refusal.
std::string outcome(const Json& r) { return code_of(r) == "ok" ? "ok" : code_of(r) + ": " + message_of(r); }

}  // namespace

TEST(Stamp, HalfToEvenRounding) {
    const std::tuple<double, unsigned, std::string> cases[] = {
        {0.125, 2, "0.12"},  {0.375, 2, "0.38"}, {50, 2, "50.00"},   {0, 2, "0.00"},    {100, 2, "100.00"},
        {33.3333, 2, "33.33"}, {12.345, 2, "12.35"},  // 12.345 lies above the half in binary
        {62.5, 0, "62"},     {63.5, 0, "64"},    {87.6, 0, "88"},    {40.4, 0, "40"},   {250, 0, "250"},
        // Just off their halves in binary: above, above, below.
        {0.005, 2, "0.01"},  {99.995, 2, "100.00"}, {1.005, 2, "1.00"},
    };
    for (const auto& [value, decimals, text] : cases)
        EXPECT_EQ(billing::fixed_half_even(value, decimals), text) << value;
}

// The steps share one stored stamp and build on each other: later checks read the position and the
// size left by earlier ones, so their order matters.
TEST(Stamp, ImageChecksPositionAndSize) {
    BillingHost b("2026-03-10T10:15:00");
    auto& h = b.h;
    EXPECT_TRUE(h.call("billing_stamp_get")["ok"].is_null());

    const std::string big = png(1000, 600);
    // The size limit is met exactly by the JPEG of 1,000,000 bytes, and one byte more fails in
    // decoding. For PNG, 1000 x 600 is just allowed, 1001 x 600 is 600 too many, and a width of 0
    // gets the same refusal. Cutting at 23 bytes loses the last byte of the height. The PNG comes
    // last because the next check expects it to have replaced the JPEG.
    const std::pair<std::string, std::string> images[] = {
        {"", "invalid: Champ « Cachet » : taille de 1 Mo au plus."},
        {"abc", "invalid: Fichier illisible."},
        {"data:image/png;base64," + b64(big), "invalid: Fichier illisible."},
        {b64(std::string(1'000'001, '\xFF')), "invalid: Fichier illisible."},
        {b64("%PDF-1.4"), "invalid: Champ « Cachet » : seules les images PNG et JPEG sont acceptées."},
        {b64("GIF89a"), "invalid: Champ « Cachet » : seules les images PNG et JPEG sont acceptées."},
        {b64("\xFF\xD8"), "invalid: Champ « Cachet » : seules les images PNG et JPEG sont acceptées."},
        {b64(big.substr(0, 23)), "invalid: Champ « Cachet » : image PNG illisible."},
        {b64(png(1001, 600)),
         "invalid: Champ « Cachet » : image trop grande : 600 000 pixels au plus, par exemple 1000 x 600."},
        {b64(png(0, 600)),
         "invalid: Champ « Cachet » : image trop grande : 600 000 pixels au plus, par exemple 1000 x 600."},
        {b64("\xFF\xD8\xFF" + std::string(1'000'000 - 3, '\0')), "ok"},  // a JPEG's pixels are not counted
        {b64(big), "ok"},
    };
    for (const auto& [data, expected] : images)
        EXPECT_EQ(outcome(h.call("billing_stamp_set", {{"dataBase64", data}})), expected) << data.substr(0, 40);

    Json stamp = h.call("billing_stamp_get")["ok"];
    // A fresh image has no place, shown as two nulls, and a size of 100.
    EXPECT_EQ(stamp, Json({{"mime", "image/png"}, {"data_base64", b64(big)}, {"x", nullptr}, {"y", nullptr},
                           {"scale", 100.0}}));

    // Position: rounded to hundredths, half to even; out of bounds refused.
    EXPECT_EQ(outcome(h.call("billing_stamp_position_set", {{"x", 0.125}, {"y", 100}})), "ok");
    stamp = h.call("billing_stamp_get")["ok"];
    EXPECT_EQ(stamp["x"], 0.12);
    EXPECT_EQ(stamp["y"], 100.0);
    EXPECT_EQ(outcome(h.call("billing_stamp_position_set", {{"x", 0.375}, {"y", 33.3333}})), "ok");
    stamp = h.call("billing_stamp_get")["ok"];
    EXPECT_EQ(stamp["x"], 0.38);
    EXPECT_EQ(stamp["y"], 33.33);
    EXPECT_EQ(outcome(h.call("billing_stamp_position_set", {{"x", 100.01}, {"y", 5}})),
              "invalid: Champ « Emplacement du cachet » : entre 0 et 100 % de la page.");
    // The refused call also carried a valid y. The old x is still there, so nothing was stored
    // from it.
    EXPECT_EQ(h.call("billing_stamp_get")["ok"]["x"], 0.38);

    // Size: tested as received, stored whole, half to even.
    const std::pair<double, std::string> scales[] = {
        {40, "ok"}, {250, "ok"}, {39.9, "invalid: Champ « Taille du cachet » : entre 40 et 250 %."},
        {250.1, "invalid: Champ « Taille du cachet » : entre 40 et 250 %."}};
    // The bounds apply before rounding: 39.9 would round to 40 and 250.1 to 250, both allowed, yet
    // both are refused.
    for (const auto& [scale, expected] : scales)
        EXPECT_EQ(outcome(h.call("billing_stamp_scale_set", {{"scale", scale}})), expected) << scale;
    // The last value leaves 40 in the store, and the check after the next image depends on it.
    for (const auto& [scale, stored] : {std::pair{62.5, 62.0}, std::pair{63.5, 64.0}, std::pair{40.4, 40.0}}) {
        ASSERT_EQ(outcome(h.call("billing_stamp_scale_set", {{"scale", scale}})), "ok");
        EXPECT_EQ(h.call("billing_stamp_get")["ok"]["scale"], stored) << scale;
    }

    // A new image keeps the place and the size; a missing y removes the place.
    ASSERT_EQ(outcome(h.call("billing_stamp_set", {{"dataBase64", b64(png(10, 10))}})), "ok");
    stamp = h.call("billing_stamp_get")["ok"];
    EXPECT_EQ(stamp["x"], 0.38);
    EXPECT_EQ(stamp["scale"], 40.0);
    // A position is a pair: x alone is accepted, but it clears both values instead of keeping the
    // old y.
    ASSERT_EQ(outcome(h.call("billing_stamp_position_set", {{"x", 10}})), "ok");
    stamp = h.call("billing_stamp_get")["ok"];
    EXPECT_TRUE(stamp["x"].is_null() && stamp["y"].is_null());

    // Clearing removes everything; a later image comes back with the defaults.
    ASSERT_EQ(outcome(h.call("billing_stamp_position_set", {{"x", 10}, {"y", 20}})), "ok");
    ASSERT_EQ(outcome(h.call("billing_stamp_clear")), "ok");
    EXPECT_TRUE(h.call("billing_stamp_get")["ok"].is_null());
    // Clearing when there is nothing to clear still succeeds.
    ASSERT_EQ(outcome(h.call("billing_stamp_clear")), "ok");
    // Settings without an image: still no stamp.
    ASSERT_EQ(outcome(h.call("billing_stamp_scale_set", {{"scale", 80}})), "ok");
    EXPECT_TRUE(h.call("billing_stamp_get")["ok"].is_null());
    ASSERT_EQ(outcome(h.call("billing_stamp_clear")), "ok");
    ASSERT_EQ(outcome(h.call("billing_stamp_set", {{"dataBase64", b64(png(10, 10))}})), "ok");
    stamp = h.call("billing_stamp_get")["ok"];
    EXPECT_TRUE(stamp["x"].is_null());
    // The scale of 80 set without an image was removed by the clear, otherwise it would come back
    // here in place of the default.
    EXPECT_EQ(stamp["scale"], 100.0);
}

TEST(Layout, FormatPaymentLineAndAcceptedMethods) {
    BillingHost b("2026-03-10T10:15:00");
    auto& h = b.h;
    // Besides being the default, this is the fixed order in which the accepted methods are
    // returned.
    const Json all = {"especes", "cheque", "carte", "virement", "autre"};
    EXPECT_EQ(h.call("invoice_layout_get")["ok"], Json({{"show_payment_method", true}, {"format", "classique"}}));
    EXPECT_EQ(h.call("accepted_payments_get")["ok"], all);

    Json set = h.call("invoice_layout_set", {{"layout", {{"show_payment_method", false}, {"format", "elegant"}}}});
    EXPECT_EQ(set["ok"], Json({{"show_payment_method", false}, {"format", "elegant"}}));
    // Without a format the stored one stays; undeclared members are ignored;
    // the array form is read in field order.
    set = h.call("invoice_layout_set", {{"layout", {{"show_payment_method", true}, {"format", nullptr}, {"x", 1}}}});
    EXPECT_EQ(set["ok"], Json({{"show_payment_method", true}, {"format", "elegant"}}));
    set = h.call("invoice_layout_set", {{"layout", {false, "classique"}}});
    EXPECT_EQ(set["ok"], Json({{"show_payment_method", false}, {"format", "classique"}}));
    // The format must match exactly: case counts, spaces are not trimmed, and an empty text is an
    // error, whereas null above kept the stored format.
    for (const char* bad : {"Elegant", " elegant", "sobre", ""}) {
        Json r = h.call("invoice_layout_set", {{"layout", {{"show_payment_method", true}, {"format", bad}}}});
        EXPECT_EQ(outcome(r), "invalid: Champ « Format de la facture » : valeur inconnue.") << bad;
    }
    // The refused calls asked for show_payment_method true and it is still false, so a bad format
    // stops the whole change.
    EXPECT_EQ(h.call("invoice_layout_get")["ok"], Json({{"show_payment_method", false}, {"format", "classique"}}));

    // The repeated "virement" is stored once, and "especes" comes first although it was sent
    // second.
    EXPECT_EQ(h.call("accepted_payments_set", {{"methods", {"virement", "especes", "virement"}}})["ok"],
              Json({"especes", "virement"}));
    // An empty list is refused, so a practitioner cannot end up without any method. One unknown
    // entry rejects the whole list, even next to a valid one.
    const std::pair<Json, std::string> refused[] = {
        {Json::array(), "invalid: Champ « Moyens de paiement » : gardez au moins un moyen de paiement."},
        {{"especes", "Carte"}, "invalid: Champ « Moyens de paiement » : valeur inconnue."},
        {{"especes", ""}, "invalid: Champ « Moyens de paiement » : valeur inconnue."},
    };
    for (const auto& [methods, expected] : refused)
        EXPECT_EQ(outcome(h.call("accepted_payments_set", {{"methods", methods}})), expected) << methods.dump();
    EXPECT_EQ(h.call("accepted_payments_get")["ok"], Json({"especes", "virement"}));

    // Another practitioner reads its own defaults.
    const Json form = {{"display_name", "Anne Bernard"}, {"role", "collaborateur"}, {"initials", "AB"},
                       {"patients_scope", "own"},        {"agenda_scope", "none"},  {"compta_scope", "own"}};
    Json ab = h.call("practitioner_create", {{"input", form}, {"pin", "Gris-Perle-351"}});
    ASSERT_EQ(code_of(h.call("practitioner_confirm_rights", {{"id", ab["ok"]["id"]}})), "ok");
    h.call("vault_lock");
    ASSERT_EQ(code_of(h.call("vault_unlock", {{"code", "Gris-Perle-351"}})), "ok");
    // The titulaire has stored false and two methods by now, so reading true and all five shows
    // that these settings are kept per practitioner.
    EXPECT_EQ(h.call("invoice_layout_get")["ok"], Json({{"show_payment_method", true}, {"format", "classique"}}));
    EXPECT_EQ(h.call("accepted_payments_get")["ok"], all);
}
