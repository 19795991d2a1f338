// The invoicing in process, on a real encrypted store: the profile's checks
// and upsert, the import check with the series it leaves, the performer
// rule, the address copy, initials taken over, the series' last place, and
// stored settings as they read back.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>

#include <sqlite3.h>

#include "billing/import.hpp"
#include "billing/invoices.hpp"
#include "billing/issue.hpp"
#include "billing/layout.hpp"
#include "billing/profile.hpp"
#include "billing/stamp.hpp"
#include "patients/patients.hpp"
#include "practice.hpp"

using namespace zuvi;

namespace {

// Exercises the billing calls against a fresh Practice in each test, with the date fixed by kToday
// so that results do not depend on the day of the run. A call goes through on_db, and its result
// is flattened by outcome into one string that tables of cases can compare. Rows stay in the store
// for the length of a test, so many tables rely on the order of their cases. States the public
// calls would not write are put in with plain SQL.
const std::string kToday = "2026-03-10";

// Flattens a result so that success and refusal compare as plain strings. NotFound gives a fixed
// word and other errors give their French message, so a changed wording fails the tests that quote
// it. The value of a success is dropped and has to be checked apart.
template <class T>
std::string outcome(const Result<T, DomainError>& r) {
    if (r.ok()) return "ok";
    return r.error().kind == DomainError::Kind::NotFound ? "not_found" : r.error().text;
}

// Adds the billing steps to the shared test practice. The issue helper reads the member today when
// it is called, so a test moves the clock by assigning to it between two issues.
struct Practice : testkit::Practice {
    Practice() : testkit::Practice(kToday) {}

    // A refused creation is recorded as a failure and gives an empty id, so the test runs on
    // instead of stopping. The creation date is kToday, even when a test has moved the member
    // today.
    std::string patient(PatientInput in) {
        return on_db([&](Db& db) {
            auto p = patients::create(db, in, kToday);
            EXPECT_TRUE(p.ok()) << outcome(p);
            return p.ok() ? p->id : std::string();
        });
    }

    // Tests that issue call this first, and again after open_as, because save_profile is given no
    // practitioner id and works on the one who is acting. A save replaces the form, so fields set
    // earlier would be cleared by it.
    void name_profile() {
        BillingProfileInput in;
        in.practitioner_name = "Durand";
        on_db([&](Db& db) { EXPECT_TRUE(billing::save_profile(db, in).ok()); });
    }

    // Starts from an input that is accepted as it stands and lets the caller spoil or alter one
    // part of it. The date of care is the day before kToday, so a test that moves today to an
    // earlier day must move service_date as well. The values are given by position, so a field
    // added in the middle of InvoiceInput would shift them.
    DomainResult<Invoice> issue(const std::string& patient_id, std::function<void(InvoiceInput&)> change = {}) {
        InvoiceInput in{patient_id, std::nullopt, "2026-03-09", "Consultation", "60", "cheque", std::nullopt,
                        std::nullopt};
        // The default argument is an empty std::function, and calling an empty one throws
        // std::bad_function_call.
        if (change) change(in);
        return on_db([&](Db& db) { return billing::issue_invoice(db, in, today); });
    }

    // Writes the raw text under the titulaire's key without passing through the setters, which is
    // how the tests get values stored that a setter might not produce. A second call with the same
    // key replaces the first value.
    void put_setting(const std::string& key, const std::string& value) {
        on_db([&](Db& db) {
            EXPECT_TRUE(db::execute(db, "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)",
                                    {Json(key + "." + db::TITULAIRE_ID), Json(value)})
                            .ok());
        });
    }
};

PatientInput named(const std::string& first, const std::string& last) {
    PatientInput in;
    in.first_name = first;
    in.last_name = last;
    return in;
}

// Gives an import that is accepted when the year of the number matches the issue date. The one
// date serves for both issue and care, so a caller who passes a later date moves both. The amount
// is in cents: 6000 is 60,00.
ImportedInvoice imported(const std::string& number, const std::string& issued = "2025-03-01") {
    ImportedInvoice in;
    in.invoice_number = number;
    in.patient_name = "Anne Martin";
    in.issue_date = issued;
    in.service_date = issued;
    in.act_label = "Consultation";
    in.amount_cents = 6000;
    in.payment_method = "cheque";
    return in;
}

}  // namespace

// ---- profile -----------------------------------------------------------------------------

TEST(BillingProfile, FieldsAreCheckedInOrderAndNormalised) {
    // One change applied to an empty input, with the exact outcome it must give.
    struct Case {
        std::function<void(BillingProfileInput&)> set;
        std::string expected;  // "ok" or the message
    };
    const std::string name121(121, 'n');
    // The first row breaks two fields and expects the amount's message, so the amount is checked
    // before the name. Text limits count characters, not bytes: 499 letters and one "é" make 500
    // characters in 501 bytes and pass, while 500 letters and "é" make 501 characters and fail.
    // The amount 100000,01 is one cent over the maximum, whereas seven digits are refused as
    // malformed, not as too high.
    const Case cases[] = {
        {[&](auto& in) { in.default_amount = "12a"; in.practitioner_name = name121; },
         "Champ « Montant par défaut » : montant invalide (exemple : 60 ou 60,50)."},
        {[](auto& in) { in.default_amount = "100000,01"; }, "Champ « Montant par défaut » : montant trop élevé."},
        {[](auto& in) { in.default_amount = "1234567"; },
         "Champ « Montant par défaut » : montant invalide (exemple : 60 ou 60,50)."},
        {[&](auto& in) { in.practitioner_name = name121; }, "Champ « Nom du praticien » : 120 caractères au plus."},
        {[](auto& in) { in.practitioner_name = "Du\nrand"; }, "Champ « Nom du praticien » : caractère non autorisé."},
        {[](auto& in) { in.title = std::string(500, 'e') + "é"; },
         "Champ « Mentions professionnelles » : 500 caractères au plus."},
        {[](auto& in) { in.title = std::string(499, 'e') + "é"; }, "ok"},
        {[](auto& in) { in.phone = "()"; }, "Champ « Téléphone » : numéro de téléphone invalide."},
        {[](auto& in) { in.email = "anne@cabinet"; }, "Champ « E-mail » : adresse e-mail invalide."},
        {[](auto& in) { in.email = "a b@cabinet.fr"; }, "Champ « E-mail » : adresse e-mail invalide."},
        {[](auto& in) { in.siret = "1234567890123"; }, "Champ « SIRET » : 14 chiffres attendus."},
        {[](auto& in) { in.rpps = "1234567890"; }, "Champ « RPPS » : 11 chiffres attendus."},
        {[](auto& in) { in.mentions = std::string(2001, 'm'); }, "Champ « Mentions légales » : 2000 caractères au plus."},
        {[](auto& in) { in.default_act_label = "Acte\tlong"; }, "Champ « Acte par défaut » : caractère non autorisé."},
    };
    // A new input for each row keeps one row's fault from reaching the next. The accepted row sets
    // nothing but the title, which shows that validation does not ask for a name.
    for (const auto& c : cases) {
        BillingProfileInput in;
        c.set(in);
        EXPECT_EQ(outcome(billing::validate_profile(in)), c.expected);
    }

    // The amount loses its spaces, takes a point for the comma and is filled to two decimals, so "
    // 1 234,5 " becomes "1234.50". The SIRET loses its spaces before its 14 digits are counted,
    // but the phone is kept as typed. A line break is kept in the title, though the name refuses
    // one.
    BillingProfileInput in;
    in.default_amount = " 1 234,5 ";
    in.siret = "123 456 789 00012";
    in.phone = "+33 (0)4.78-00-00-00";
    in.title = "D.O.\nPosturologie";
    in.job_title = "  ";
    auto values = billing::validate_profile(in);
    ASSERT_TRUE(values.ok());
    // The values come as a list read by position, so these indexes depend on the order in which
    // the fields are laid out. A field inserted before the end moves the ones after it.
    EXPECT_EQ(values->size(), 15u);
    EXPECT_EQ(values->at(14), "1234.50");
    EXPECT_EQ(values->at(10), "12345678900012");
    EXPECT_EQ(values->at(8), "+33 (0)4.78-00-00-00");
    EXPECT_EQ(values->at(3), "D.O.\nPosturologie");
    EXPECT_TRUE(values->at(2).is_null());
}

TEST(BillingProfile, SavingReplacesTheFormButKeepsTitleAndAdeli) {
    Practice pr;
    // An ASSERT inside a lambda leaves the lambda alone, not the test, and needs the lambda to
    // return nothing. Here the whole check sits in one lambda, so a failed ASSERT skips the rest
    // of it.
    pr.on_db([&](Db& db) {
        // A new store already holds a job title and the legal mentions, but no practitioner name.
        auto fresh = billing::get_profile(db);
        ASSERT_TRUE(fresh.ok());
        EXPECT_EQ(fresh->job_title, "Ostéopathe D.O.");
        EXPECT_EQ(fresh->mentions, "TVA non applicable, article 261-4-1° du CGI");
        EXPECT_FALSE(fresh->practitioner_name);
        // SQL sets adeli because save_profile does not write it. The job title is moved away from
        // its default so that a title that was kept can be told from one that was filled in again.
        ASSERT_TRUE(db::execute(db, "UPDATE billing_profile SET adeli = '123456789', job_title = 'Ostéopathe'", {}).ok());

        BillingProfileInput in;
        in.practitioner_name = "  Durand ";
        in.default_amount = "60";
        in.adeli = "999";
        auto saved = billing::save_profile(db, in);
        ASSERT_TRUE(saved.ok()) << outcome(saved);
        EXPECT_EQ(saved->practitioner_name, "Durand");
        EXPECT_EQ(saved->default_amount, "60.00");
        EXPECT_EQ(saved->job_title, "Ostéopathe");  // absent: kept
        EXPECT_EQ(saved->adeli, "123456789");        // never written
        EXPECT_FALSE(saved->mentions);               // left out: cleared

        // An empty title clears it; the next save without one sets the default.
        in.job_title = " ";
        // A missing title keeps a stored one and fills in the default where there is none. This
        // save leaves the title empty, and that is what lets the next line get the default. With
        // the two saves swapped, the one without a title would keep "Ostéopathe".
        EXPECT_FALSE(billing::save_profile(db, in)->job_title);
        EXPECT_EQ(billing::save_profile(db, BillingProfileInput{})->job_title, "Ostéopathe D.O.");

        // The save just before cleared the form, yet the object still has all 16 members, with
        // null for what is empty. The first key also shows that members keep the order they were
        // written in, not an alphabetical one.
        Json j = billing::profile_to_json(billing::get_profile(db).value());
        EXPECT_EQ(j.size(), 16u);
        EXPECT_EQ(j.begin().key(), "practitioner_name");
        EXPECT_TRUE(j["practitioner_name"].is_null());

        // Another practitioner's profile only by its canonical id; a missing
        // row reads as an empty profile.
        std::string upper = db::TITULAIRE_ID;
        // std::toupper is undefined for negative values, hence the cast through unsigned char. The
        // result is the same id in another spelling, which must not be found.
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(outcome(billing::get_profile_for(db, upper)), "not_found");
        EXPECT_EQ(outcome(billing::get_profile_for(db, std::string(db::TITULAIRE_ID).substr(1))), "not_found");
        // This id is well formed but belongs to no row, and the call succeeds. So not_found here
        // speaks of the form of the id, not of a missing profile.
        auto none = billing::get_profile_for(db, "99999999-9999-4999-8999-999999999999");
        ASSERT_TRUE(none.ok());
        EXPECT_EQ(billing::profile_to_json(none.value()), billing::profile_to_json(BillingProfile{}));
    });

    // The form reader: unknown keys and non-text values refuse the whole input.
    for (const char* text : {R"({"phone":612})", R"({"nom":"x"})", "[1]", "7"})
        EXPECT_FALSE(billing::profile_input_from_json(*jsonio::parse(text))) << text;
    // Null counts as an absent value and adeli is a known key, so the input is accepted even
    // though saving leaves the stored adeli alone.
    EXPECT_TRUE(billing::profile_input_from_json(*jsonio::parse(R"({"phone":null,"adeli":"1"})")));
}

// ---- issuing ---------------------------------------------------------------------------------

TEST(Issue, AddressCopyAndPerformer) {
    Practice pr;
    pr.name_profile();
    // The three parts of a patient's address and the single line the invoice must hold.
    struct AddressCase {
        std::optional<std::string> line, postal, city, copy;
    };
    // Postal code and city are joined by a space, then the street goes before them with a comma. A
    // missing part takes its separator with it, and with no part at all the copy is absent, not an
    // empty string.
    const AddressCase addresses[] = {
        {"3 rue Neuve", "69001", "Lyon", "3 rue Neuve, 69001 Lyon"},
        {std::nullopt, "69001", "Lyon", "69001 Lyon"},
        {"3 rue Neuve", std::nullopt, std::nullopt, "3 rue Neuve"},
        {std::nullopt, std::nullopt, "Lyon", "Lyon"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& a : addresses) {
        PatientInput in = named("Anne", "Martin");
        in.address_line = a.line;
        in.postal_code = a.postal;
        in.city = a.city;
        auto inv = pr.issue(pr.patient(in));
        ASSERT_TRUE(inv.ok()) << outcome(inv);
        EXPECT_EQ(inv->patient_address, a.copy);
    }

    // A performer must be a practitioner the titulaire collects for, under a
    // relation in force on the date of care.
    const std::string lb = pr.add("LB", "read", "Ocre-Sable-640");
    const std::string anne = pr.patient(named("Anne", "Martin"));
    // One message serves for all the failing cases below: no relation, one that has ended, one not
    // yet started, or one where somebody else collects.
    const std::string refusal =
        "Champ « Acte réalisé par » : aucune relation en vigueur à la date des soins où vous encaissez pour ce "
        "praticien.";
    // Changes nothing but the date of care between calls, so a different outcome comes from the
    // relations in force on that date.
    auto by_lb = [&](const std::string& service_date) {
        return outcome(pr.issue(anne, [&](InvoiceInput& in) {
            in.performed_by_id = lb;
            in.service_date = service_date;
        }));
    };
    EXPECT_EQ(by_lb("2026-03-09"), refusal);  // no relation at all
    pr.on_db([&](Db& db) {
        // Two relations for the same practitioner, overlapping in February. The open-ended one
        // from January has the practitioner collecting, and the one from 1 to 28 February has the
        // titulaire collecting, so February alone allows an invoice in the titulaire's name.
        ASSERT_TRUE(db::execute(db,
                                "INSERT INTO fee_relations (id, practitioner_id, kind, collects, start_date, end_date) "
                                "VALUES ('11111111-1111-4111-8111-111111111111', ?1, 'remplacement', 'praticien', "
                                "'2026-01-01', NULL), ('22222222-2222-4222-8222-222222222222', ?1, 'remplacement', "
                                "'titulaire', '2026-02-01', '2026-02-28')",
                                {Json(lb)})
                        .ok());
    });
    EXPECT_EQ(by_lb("2026-03-09"), refusal);  // the relation that collects has ended
    EXPECT_EQ(by_lb("2026-01-15"), refusal);  // that one had not started; the other collects nothing
    // 28 February is the end date itself, so the last day of a relation still counts as in force.
    auto ok = pr.issue(anne, [&](InvoiceInput& in) {
        in.performed_by_id = lb;
        in.service_date = "2026-02-28";
    });
    ASSERT_TRUE(ok.ok()) << outcome(ok);
    // The performer is noted on the invoice, but the invoice stays in the titulaire's series.
    EXPECT_EQ(ok->performed_by_id, lb);
    EXPECT_EQ(ok->practitioner_id, db::TITULAIRE_ID);

    // The practitioner itself cannot name the titulaire as its performer.
    pr.open_as("Ocre-Sable-640");
    pr.name_profile();
    const std::string paul = pr.patient(named("Paul", "Morel"));
    EXPECT_EQ(outcome(pr.issue(paul, [&](InvoiceInput& in) { in.performed_by_id = db::TITULAIRE_ID; })), refusal);
    // The titulaire has issued six invoices by now, yet LB starts at 1, because places are counted
    // for each practitioner. The refused attempt just before used up no place.
    EXPECT_EQ(pr.issue(paul)->invoice_number, "2026-LB-000001");
}

// ---- lists ---------------------------------------------------------------------------------------

TEST(Lists, NewestThousandOfOnesOwnSeries) {
    Practice pr;
    // 1001 own invoices, two per day, between the rows of another practitioner.
    pr.on_db([](Db& db) {
        // Odd i goes to the titulaire and even i to the other practitioner, both with place (i +
        // 1) / 2, so i = 2001 gives place 1001. The day offset (i + 1) / 4 is 500 for i = 1999 and
        // for i = 2001, which puts places 1000 and 1001 on the same day. Place 1 stands alone on
        // the first day, so it is clearly the oldest.
        ASSERT_TRUE(db::execute(db,
                                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2002) "
                                "INSERT INTO invoices (id, practitioner_id, year, seq, invoice_number, patient_name, "
                                "issue_date, service_date, act_label, amount_cents, payment_method) "
                                "SELECT printf('%08x-2222-4000-8000-%012x', i, i), CASE WHEN i % 2 = 1 THEN ?1 ELSE "
                                "'11111111-1111-4111-8111-111111111111' END, 2024, (i + 1) / 2, "
                                "printf('2024-%s%06d', CASE WHEN i % 2 = 1 THEN '' ELSE 'AB-' END, (i + 1) / 2), "
                                "'P', date('2024-01-01', '+' || ((i + 1) / 4) || ' days'), '2024-01-01', 'C', 1, "
                                "'autre' FROM n",
                                {Json(db::TITULAIRE_ID)})
                        .ok());
    });
    auto listed = pr.on_db([](Db& db) { return billing::list_invoices(db, std::nullopt); });
    ASSERT_TRUE(listed.ok()) << outcome(listed);
    // The own series has 1001 rows, one more than the list returns.
    ASSERT_EQ(listed->size(), 1000u);
    EXPECT_EQ(listed->front().invoice_number, "2024-001001");
    EXPECT_EQ(listed->at(1).invoice_number, "2024-001000");  // same day: the higher place first
    EXPECT_EQ(listed->back().invoice_number, "2024-000002");  // 2024-000001, the oldest, is left out
    for (const auto& inv : listed.value()) ASSERT_EQ(inv.practitioner_id, db::TITULAIRE_ID);
    // The full list has no such limit, but it too leaves out the other practitioner's 1001 rows.
    EXPECT_EQ(pr.on_db([](Db& db) { return billing::list_all_invoices(db); })->size(), 1001u);
}

// The list the page gets is written straight from the cells: it must read
// back as exactly what the records' JSON would be, whatever the texts hold.
TEST(Lists, WrittenListIsTheRecordsJson) {
    Practice pr;
    const std::string anne = pr.patient(named("Anne", "Martin"));
    pr.on_db([&](Db& db) {
        // The first row fills the optional columns apart from the performer, and the second leaves
        // them empty but names one. The texts hold what a JSON writer has to escape or pass
        // through: quotes, a backslash, a line break, a tab, control characters, a narrow space
        // and a combining accent. The amount 9007199254740993 is 2^53 + 1, which a double cannot
        // hold, so a detour through floating point would change its last digit.
        ASSERT_TRUE(db::execute(db,
                                "INSERT INTO invoices (id, practitioner_id, performed_by_id, year, seq, invoice_number, "
                                "patient_id, patient_name, patient_address, issue_date, service_date, act_label, "
                                "amount_cents, payment_method, notes, status, cancelled_at) VALUES "
                                "('aaaaaaaa-0000-4000-8000-000000000001', ?1, NULL, 2026, 1, '2026-000001', ?2, "
                                "?3, ?4, '2026-03-02', '2026-03-01', ?5, 6000, 'cheque', ?6, 'cancelled', "
                                "'2026-03-03 10:00:00'), "
                                "('aaaaaaaa-0000-4000-8000-000000000002', ?1, ?1, 2026, 2, '2026-000002', NULL, "
                                "'Łukasz Nowak', NULL, '2026-03-04', '2026-03-04', 'Séance', 9007199254740993, 'autre', NULL, "
                                "'issued', NULL)",
                                {Json(db::TITULAIRE_ID), Json(anne), Json("Anne \"la\" Martin\\"),
                                 Json("1 rue\nde la Paix\t75001\u202fParis"), Json("Consultation \u00e9\x01\x1f"),
                                 Json("e\u0301 « note »")})
                        .ok());
    });
    struct Case {
        std::optional<std::string> patient, from, to;
        std::size_t rows;
    };
    // The patient filter drops the second invoice, which has no patient. A start of 3 March drops
    // the first, issued on the 2nd. Together they leave nothing, and that must still be a readable
    // empty array.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, 2},
        {anne, std::nullopt, std::nullopt, 1},
        {std::nullopt, "2026-03-03", std::nullopt, 1},
        {anne, "2026-03-03", "2026-12-31", 0},
    };
    for (const auto& c : cases) {
        auto written = pr.on_db([&](Db& db) { return billing::write_invoice_list(db, c.patient, c.from, c.to); });
        ASSERT_TRUE(written.ok()) << outcome(written);
        auto parsed = jsonio::parse(written.value());
        ASSERT_TRUE(parsed.has_value()) << written.value();
        ASSERT_EQ(parsed->size(), c.rows);
        // list_invoices takes no dates, so there are no records to compare with a dated list, and
        // its row count has to do.
        if (c.from) continue;
        auto records = pr.on_db([&](Db& db) { return billing::list_invoices(db, c.patient); });
        ASSERT_TRUE(records.ok());
        Json expected = Json::array();
        for (auto& inv : records.value()) expected.push_back(billing::invoice_to_json(inv));
        // Same members, order and values, and the very bytes a dump would give.
        EXPECT_EQ(written.value(), expected.dump());
    }

    // A malformed patient id is an error here, not a filter that matches nothing.
    auto malformed = pr.on_db([](Db& db) { return billing::write_invoice_list(db, "12", std::nullopt, std::nullopt); });
    EXPECT_EQ(outcome(malformed), "not_found");
}

// ---- import ------------------------------------------------------------------------------------

TEST(Import, ChecksComeFirstThenKnownOrWritten) {
    Practice pr;
    const std::string anne = pr.patient(named("Anne", "Martin"));
    // Turns the three ways an import can end into words: true means a row was written, false that
    // it was already known. The store is shared by all the calls, so an earlier import decides
    // what a later one finds.
    auto run = [&](ImportedInvoice in) {
        return pr.on_db([&](Db& db) -> std::string {
            auto r = billing::import_invoice(db, std::move(in), kToday);
            if (!r.ok()) return outcome(r);
            return r.value() ? "added" : "known";
        });
    };
    // Takes the import by value and returns the changed copy, so a variant can be written inside
    // the table.
    auto with = [](ImportedInvoice in, std::function<void(ImportedInvoice&)> f) {
        f(in);
        return in;
    };
    // This message is about the shape of the number, four digits, a dash and six digits, and the
    // next is about values outside their range. So 2025-00013 fails the first and 2025-000000 the
    // second.
    const std::string form = "Champ « Numéro de facture » : forme AAAA-NNNNNN attendue.";
    const std::string bounds = "Champ « Numéro de facture » : année ou ordre hors limites.";
    // The order of the rows matters. 2025-000012 is added once and known afterwards, even with
    // another amount and name, since the contents are not compared. With a date of care in the
    // future the same number gets the date's message, because the checks run before the lookup.
    // The amount limit is 10 000 000 cents, accepted itself and refused one cent higher.
    const std::pair<ImportedInvoice, std::string> cases[] = {
        {imported("2025-000012"), "added"},
        {imported("2025-000012"), "known"},
        {with(imported("2025-000012"), [](auto& i) { i.amount_cents = 1; i.patient_name = "Autre"; }), "known"},
        {imported("2025-AB-000001"), form},
        {imported(" 2025-000013"), form},
        {imported("2025-00013"), form},
        {imported("2025-0000013"), form},
        {imported("2025-000000"), bounds},
        {imported("1999-000001", "2025-03-01"), bounds},
        {imported("2101-000001", "2025-03-01"), bounds},
        {imported("2025-000001", "2024-12-31"),
         "Champ « Date d'émission » : elle ne correspond pas à l'année du numéro."},
        {imported("2026-000001", "2026-03-11"), "Champ « Date d'émission » : la date ne peut pas être dans le futur."},
        {with(imported("2025-000012"), [](auto& i) { i.service_date = "2026-03-11"; }),
         "Champ « Date des soins » : la date ne peut pas être dans le futur."},
        {with(imported("2025-000014"), [](auto& i) { i.act_label = " "; }), "Champ « Acte » : obligatoire."},
        {with(imported("2025-000014"), [](auto& i) { i.patient_name = std::string(241, 'p'); }),
         "Champ « Nom du patient » : 240 caractères au plus."},
        {with(imported("2025-000014"), [](auto& i) { i.amount_cents = -1; }), "Champ « Montant » : hors limites."},
        {with(imported("2025-000014"), [](auto& i) { i.amount_cents = 10'000'001; }),
         "Champ « Montant » : hors limites."},
        {with(imported("2025-000014"), [](auto& i) { i.patient_id = "99999999-9999-4999-8999-999999999999"; }),
         "not_found"},
        {with(imported("2000-000001", "2000-01-01"), [](auto& i) { i.amount_cents = 10'000'000; }), "added"},
        {with(imported("2025-000003"), [&](auto& i) {
             i.cancelled = true;
             // Payment codes are matched in lower case. One that is not recognised does not refuse
             // the import; it is stored as "autre".
             i.payment_method = "CHEQUE";
             i.patient_id = anne;
         }),
         "added"},
    };
    for (const auto& [in, expected] : cases) EXPECT_EQ(run(in), expected) << in.invoice_number;

    // The whole list, oldest first and the lower place first within a date.
    auto all = pr.on_db([](Db& db) { return billing::list_all_invoices(db); });
    ASSERT_TRUE(all.ok());
    std::vector<std::string> order;
    for (const auto& i : all.value()) order.push_back(i.invoice_number);
    EXPECT_EQ(order, (std::vector<std::string>{"2000-000001", "2025-000003", "2025-000012"}));
    // Index 1 is 2025-000003. It was imported after 2025-000012 but has the same issue date, so
    // its lower place puts it first.
    const Invoice* inv = &all.value()[1];
    EXPECT_EQ(inv->status, "cancelled");
    // The import gave no date of cancellation, so the issue date stands in for it.
    EXPECT_EQ(inv->cancelled_at, "2025-03-01");
    EXPECT_EQ(inv->payment_method, "autre");
    EXPECT_EQ(inv->patient_id, anne);
    EXPECT_EQ(inv->practitioner_id, db::TITULAIRE_ID);
    EXPECT_EQ(inv->seq, 3);

    // The same place under another number is known too.
    pr.on_db([&](Db& db) {
        // Changes the number but leaves the year and the place, so a lookup by number alone would
        // no longer find this row and would let the same place be taken twice.
        ASSERT_TRUE(db::execute(db, "UPDATE invoices SET invoice_number = 'X-3' WHERE invoice_number = '2025-000003'", {})
                        .ok());
    });
    EXPECT_EQ(run(imported("2025-000003")), "known");
}

TEST(Import, IssuingContinuesAfterTheHighestImportedPlace) {
    Practice pr;
    pr.name_profile();
    const std::string anne = pr.patient(named("Anne", "Martin"));
    pr.on_db([&](Db& db) {
        // Places 3 to 9 are left empty on purpose: the next issue must take 11, one after the
        // highest, and not fill the gap.
        for (const char* n : {"2026-000001", "2026-000002", "2026-000010"})
            ASSERT_TRUE(billing::import_invoice(db, imported(n, "2026-03-01"), kToday).ok());
    });
    // The imported issue dates take part in the clock check.
    pr.today = "2026-02-28";
    // The date of care is moved before today so that it is not itself in the future, which leaves
    // the clock check as the reason for the refusal.
    EXPECT_EQ(outcome(pr.issue(anne, [](InvoiceInput& in) { in.service_date = "2026-02-27"; })),
              "La date du jour est antérieure à celle de la dernière facture : vérifiez l'horloge de l'ordinateur.");
    pr.today = "2026-03-01";
    // Today now equals the latest issue date, which is allowed: the clock check refuses earlier
    // days only.
    auto next = pr.issue(anne, [](InvoiceInput& in) { in.service_date = "2026-02-27"; });
    ASSERT_TRUE(next.ok()) << outcome(next);
    EXPECT_EQ(next->invoice_number, "2026-000011");
}

// Initials found in another profile's invoice numbers, cancelled ones
// included, are refused on creation and on change: the series taken over
// would run into those numbers. A profile's own numbers and initials merely
// held before do not count, and every series goes on.
TEST(Issue, InitialsInAnotherProfilesNumbersAreRefused) {
    Practice pr;
    const std::string a = pr.add("AB", "read", "Gris-Perle-351");
    const std::string e = pr.add("EF", "read", "Vert-Olive-628");
    // Opens the practice under the given code and leaves it open, so whatever follows acts as that
    // practitioner until the next open_as. The patient is created after the switch, under the one
    // who issues. A failed issue returns an empty Invoice, so the comparison on its number fails
    // too.
    auto issue_as = [&](const std::string& code, const std::string& patient) {
        pr.open_as(code);
        pr.name_profile();
        auto r = pr.issue(pr.patient(named(patient, "Morel")));
        EXPECT_TRUE(r.ok()) << outcome(r);
        return r.ok() ? r.value() : Invoice{};
    };
    EXPECT_EQ(issue_as("Gris-Perle-351", "Paul").invoice_number, "2026-AB-000001");
    const Invoice efs = issue_as("Vert-Olive-628", "Léa");
    EXPECT_EQ(efs.invoice_number, "2026-EF-000001");
    // Done while E's practice is still open. The cancelled invoice keeps its number, and the cases
    // below rely on that.
    EXPECT_TRUE(pr.on_db([&](Db& db) { return billing::cancel_invoice(db, efs.id); }).ok());
    pr.open_as(testkit::Practice::kOpening);

    const std::string in_numbers =
        "Champ « Initiales » : elles figurent déjà dans les numéros de factures d'un autre profil.";
    struct Case {
        const char* what;
        std::string id;  // empty: a new profile
        std::string initials, expected;
    };
    // The cases build on one another. A must leave AB before E can be refused it for A's numbers
    // alone, and E must leave EF for the same reason. " ab " is trimmed and put in capitals before
    // the comparison. At the end A is back on AB, E is on GH, and a new profile holds CD.
    const Case cases[] = {
        {"A leaves AB", a, "CD", "ok"},
        {"E takes AB, in A's numbers", e, "AB", in_numbers},
        {"a new profile takes ab", "", " ab ", in_numbers},
        {"E leaves EF", e, "GH", "ok"},
        {"a new profile takes EF, in E's cancelled number", "", "EF", in_numbers},
        {"A takes EF", a, "EF", in_numbers},
        {"A takes AB back, its own numbers", a, "AB", "ok"},
        {"a new profile takes CD, held before but in no number", "", "CD", "ok"},
    };
    for (const auto& c : cases) {
        const std::string got = pr.on_db([&](Db& db) {
            PractitionerInput in;
            in.display_name = "Praticien " + c.initials;
            in.role = "collaborateur";
            in.initials = c.initials;
            in.patients_scope = "read";
            in.agenda_scope = "none";
            in.compta_scope = "own";
            // An empty id creates a profile and any other updates the one it names, so both paths
            // meet the same rule with the same input.
            return c.id.empty() ? outcome(practitioners::create(db, in)) : outcome(practitioners::update(db, c.id, in));
        });
        EXPECT_EQ(got, c.expected) << c.what;
    }

    // The place follows the practitioner, not the initials: EF-000001, though cancelled, holds
    // place 1, so the first invoice under GH is number 2.
    EXPECT_EQ(issue_as("Vert-Olive-628", "Zoé").invoice_number, "2026-GH-000002");
    EXPECT_EQ(issue_as("Gris-Perle-351", "Jules").invoice_number, "2026-AB-000002");
}

// A place holds six digits: the issue that would pass 999999 is refused and
// takes nothing, in the titulaire's series (reached by an import) as in a
// collaborator's; an import beyond it is refused by its form.
TEST(Issue, NoSeriesGoesPastSixDigits) {
    Practice pr;
    pr.name_profile();
    const std::string anne = pr.patient(named("Anne", "Martin"));
    const std::string cd = pr.add("CD", "read", "Ocre-Sable-640");
    pr.on_db([&](Db& db) {
        // Puts the collaborator's series at its last place directly, as imports go to the
        // titulaire's series.
        ASSERT_TRUE(db::execute(db,
                                "INSERT INTO invoices (id, practitioner_id, year, seq, invoice_number, patient_name, "
                                "issue_date, service_date, act_label, amount_cents, payment_method) VALUES "
                                "('aaaaaaaa-0000-4000-8000-000000000001', ?1, 2026, 999999, '2026-CD-999999', 'P', "
                                "'2026-03-01', '2026-03-01', 'C', 1, 'autre')",
                                {Json(cd)})
                        .ok());
    });
    const std::string full =
        "La série de factures de 2026 est complète : 999999 est le dernier numéro de l'année, aucune autre "
        "facture ne peut être émise avant le 1er janvier.";
    const std::string form = "Champ « Numéro de facture » : forme AAAA-NNNNNN attendue.";
    auto import = [&](const std::string& number) {
        return pr.on_db([&](Db& db) { return outcome(billing::import_invoice(db, imported(number, kToday), kToday)); });
    };
    // Gives the new number or the message of the refusal, so one table can expect either.
    auto issue = [&] {
        auto r = pr.issue(anne);
        return r.ok() ? r->invoice_number : outcome(r);
    };
    struct Case {
        const char* what;
        std::function<std::string()> step;
        std::string expected;
    };
    // The steps run in order on one store. The import takes 999998, the next issue gets 999999 and
    // the following two are refused alike, so a refusal changes nothing. Seven digits already fail
    // the form of an import. The last step moves today into 2027, where the series starts again at
    // 1.
    const Case cases[] = {
        {"import below the end", [&] { return import("2026-999998"); }, "ok"},
        {"the last place", issue, "2026-999999"},
        {"past it", issue, full},
        {"past it, again", issue, full},
        {"an import past it", [&] { return import("2026-1000000"); }, form},
        {"the next year's first place", [&] { pr.today = "2027-01-02"; return issue(); }, "2027-000001"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.step(), c.expected) << c.what;
    EXPECT_EQ(pr.rows("SELECT 1 FROM invoices WHERE seq > 999999").size(), 0u);

    // A collaborator's series ends at the same place.
    pr.today = kToday;
    // Today had to be put back first: in 2027 the collaborator would start a new series and the
    // end of the 2026 one would not be reached.
    pr.open_as("Ocre-Sable-640");
    pr.name_profile();
    const std::string paul = pr.patient(named("Paul", "Morel"));
    EXPECT_EQ(outcome(pr.issue(paul)), full);
    // The one row is the invoice inserted above, so the refused issue wrote nothing.
    EXPECT_EQ(pr.rows("SELECT 1 FROM invoices WHERE practitioner_id = ?1", {Json(cd)}).size(), 1u);
}

// One issue reads about as many pages whatever the invoices already stored:
// the series' next place and the clock check are found from an index, not by
// reading the year's series or the invoices others issued since. Pages are
// counted, not timed: a cache hit counts as a read.
TEST(Issue, AnIssueReadsNoMoreAsTheInvoicesPileUp) {
    struct Case {
        const char* what;
        bool collaborator;  // who issues, among the titulaire's invoices of the day
    };
    // Each case gets its own store, so the page counts of one do not depend on the rows of the
    // other. SCOPED_TRACE names the case in a failure message.
    for (const Case c : {Case{"the titulaire's own series", false}, Case{"a collaborator's few", true}}) {
        SCOPED_TRACE(c.what);
        Practice pr;
        pr.name_profile();
        if (c.collaborator) {
            pr.add("CD", "own", "Ocre-Sable-640");
            pr.open_as("Ocre-Sable-640");
            pr.name_profile();
        }
        const std::string anne = pr.patient(named("Anne", "Martin"));
        // The titulaire's series of the day up to `last`, written straight in.
        auto fill_to = [&](int last) {
            pr.on_db([&](Db& db) {
                // Numbering starts one after the titulaire's highest place, so a second call
                // carries on from the first. It also steps over the invoice the titulaire issued
                // during the first measure: that one took 2001, and the next fill starts at 2002.
                ASSERT_TRUE(db::execute(db,
                                        "WITH RECURSIVE n(i) AS (SELECT COALESCE(MAX(seq), 0) + 1 FROM invoices "
                                        "WHERE practitioner_id = ?1 UNION ALL SELECT i + 1 FROM n WHERE i < ?2) "
                                        "INSERT INTO invoices (id, practitioner_id, year, seq, invoice_number, "
                                        "patient_name, issue_date, service_date, act_label, amount_cents, "
                                        "payment_method) SELECT printf('%08x-0000-4000-8000-000000000000', i), ?1, "
                                        "2026, i, printf('2026-%06d', i), 'P', ?3, ?3, 'C', 6000, 'cheque' FROM n",
                                        {Json(db::TITULAIRE_ID), Json(last), Json(kToday)})
                                .ok());
            });
        };
        auto pages_of_one_issue = [&] {
            return pr.on_db([&](Db& db) {
                int hit = 0, miss = 0, high = 0;
                // The final argument 1 sets the counter back to zero after it is read. This first
                // pair of reads clears what came before, and the second pair then holds the pages
                // of the issue alone.
                sqlite3_db_status(db.conn(), SQLITE_DBSTATUS_CACHE_HIT, &hit, &high, 1);
                sqlite3_db_status(db.conn(), SQLITE_DBSTATUS_CACHE_MISS, &miss, &high, 1);
                // The input is built here instead of through the issue helper, so that the billing
                // call stands alone between the two readings of the counters.
                InvoiceInput in{anne, std::nullopt, "2026-03-09", "Consultation", "60", "cheque", std::nullopt,
                                std::nullopt};
                EXPECT_TRUE(billing::issue_invoice(db, in, pr.today).ok());
                sqlite3_db_status(db.conn(), SQLITE_DBSTATUS_CACHE_HIT, &hit, &high, 1);
                sqlite3_db_status(db.conn(), SQLITE_DBSTATUS_CACHE_MISS, &miss, &high, 1);
                // Hits and misses are added because their split depends on what the cache already
                // holds, while their sum is the number of pages asked for.
                return hit + miss;
            });
        };
        fill_to(2'000);
        const int few = pages_of_one_issue();
        fill_to(20'000);
        // The bound below allows three tenths more, so 100 pages at first would allow 130. The
        // multiplication must come before the division, as 13 / 10 in integers is 1. Reading the
        // series row by row would go far beyond that.
        const int many = pages_of_one_issue();
        // Ten times the invoices adds a B-tree level to the indexes an issue
        // writes, no more.
        EXPECT_LE(many, few * 13 / 10) << few << " pages at 2,000 invoices, " << many << " at 20,000";
    }
}

// ---- stored settings -----------------------------------------------------------------------

TEST(Settings, StoredValuesReadBackAsTheirRulesSay) {
    Practice pr;
    auto layout = [&] { return pr.on_db([](Db& db) { return billing::layout_to_json(billing::get_layout(db).value()); }); };
    auto accepted = [&] { return pr.on_db([](Db& db) { return billing::get_accepted_payments(db).value(); }); };
    using V = std::vector<std::string>;
    // Also the order in which accepted codes come back, whatever order they were stored in.
    const V all = {"especes", "cheque", "carte", "virement", "autre"};

    pr.put_setting("billing.format", "ELEGANT");
    pr.put_setting("billing.show_payment", "false");
    // Neither stored value is recognised: the format is matched in lower case and falls back to
    // "classique", and the text "false" does not switch the payment method off. "0" does so below.
    EXPECT_EQ(layout(), Json({{"show_payment_method", true}, {"format", "classique"}}));
    pr.put_setting("billing.show_payment", "");
    EXPECT_EQ(layout()["show_payment_method"], true);
    pr.put_setting("billing.show_payment", "0");
    EXPECT_EQ(layout()["show_payment_method"], false);

    // Unknown codes are dropped, and if none is left all five are accepted. Spaces are not
    // trimmed, so "especes " is unknown and "cheque" alone remains. Repeated codes come back once,
    // in the fixed order: "autre,especes,autre" gives especes, then autre.
    const std::pair<std::string, V> stored[] = {
        {"carte,nimporte", {"carte"}}, {"especes ,cheque", {"cheque"}}, {"rien", all}, {"", all},
        {"autre,especes,autre", {"especes", "autre"}},
    };
    for (const auto& [text, codes] : stored) {
        pr.put_setting("billing.accepted_payments", text);
        EXPECT_EQ(accepted(), codes) << text;
    }

    // Writes go under the name, ".", and the acting practitioner's id.
    pr.on_db([](Db& db) {
        ASSERT_TRUE(billing::set_layout(db, InvoiceLayout{false, std::string("elegant")}).ok());
        // These values lie exactly halfway between two roundings and are exact in binary, so they
        // show how ties fall: to the even digit. With two decimals 0.125 becomes 0.12 and 0.375
        // becomes 0.38, and the scale 62.5, written without decimals, becomes 62.
        ASSERT_TRUE(billing::set_stamp_position(db, std::pair{0.125, 0.375}).ok());
        ASSERT_TRUE(billing::set_stamp_scale(db, 62.5).ok());
    });
    std::map<std::string, std::string> settings;
    for (const auto& r : pr.rows("SELECT key, value FROM settings WHERE key LIKE 'billing.%'"))
        settings[r.at("key").get<std::string>()] = r.at("value").get<std::string>();
    const std::string suffix = std::string(".") + db::TITULAIRE_ID;
    EXPECT_EQ(settings["billing.format" + suffix], "elegant");
    EXPECT_EQ(settings["billing.show_payment" + suffix], "0");
    EXPECT_EQ(settings["billing.stamp_x" + suffix], "0.12");
    EXPECT_EQ(settings["billing.stamp_y" + suffix], "0.38");
    EXPECT_EQ(settings["billing.stamp_scale" + suffix], "62");

    // Unusable stored positions and sizes fall back to none and 100.
    pr.on_db([](Db& db) {
        ASSERT_TRUE(db::execute(db, "INSERT INTO billing_stamp (practitioner_id, mime, data_b64, size_bytes) VALUES "
                                    "(?1, 'image/jpeg', '/9j/', 3)",
                                {Json(db::TITULAIRE_ID)})
                        .ok());
    });
    // The first value() opens the result and the second the optional stamp in it, so the row
    // inserted just above has to be there before this is called.
    auto stamp = [&] { return pr.on_db([](Db& db) { return billing::get_stamp(db).value().value(); }); };
    // The position was stored before the stamp row existed and is read back rounded, as 0.12 and
    // not 0.125.
    EXPECT_EQ(stamp().x, 0.12);
    // In each pair y is usable and x is not, and still both must come back empty: half a position
    // is not kept. "nan" is listed because common number parsers accept it as a number.
    const std::pair<std::string, std::string> bad_positions[] = {{"150", "10"}, {"abc", "10"}, {"nan", "10"}};
    for (const auto& [x, y] : bad_positions) {
        pr.put_setting("billing.stamp_x", x);
        pr.put_setting("billing.stamp_y", y);
        EXPECT_FALSE(stamp().x) << x;
        EXPECT_FALSE(stamp().y) << x;
    }
    // A sign and an exponent are accepted, and +1.5e1 is 15. The y of 10 left by the loop
    // completes the pair; without a usable y this x would be dropped.
    pr.put_setting("billing.stamp_x", "+1.5e1");
    EXPECT_EQ(stamp().x, 15.0);
    // Too large a size and a text that is no number both give the full size. Unlike the position,
    // the scale always has a value.
    for (const char* s : {"300", "dix", ""}) {
        pr.put_setting("billing.stamp_scale", s);
        EXPECT_EQ(stamp().scale, 100.0) << s;
    }
}
