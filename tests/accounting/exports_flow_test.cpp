// The accountant's exports through the real host on 2026-12-17: the
// livre-journal of a year compared byte for byte, the invoice list of a
// period read back by a CSV reader of its own, the files private and shown
// selected, gone after a lock, and the refusals with their order.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "billing_host.hpp"
#include "books_host.hpp"
#include "outbox_files.hpp"

using namespace zuvi;
namespace fs = std::filesystem;
using testkit::BillingHost;
using testkit::code_of;
using testkit::effects;
using testkit::message_of;

namespace {

// The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding of accented
// text. It is three bytes long, hence the substr(0, 3) and substr(3) in the tests; left in place,
// it would stick to the first header cell.
const std::string kBom = "\xEF\xBB\xBF";
const std::string kNoRights = "Vos droits ne permettent pas cette action.";

// Reads a ";"-separated file with quoted cells: the records, each a list of
// cells, unquoted. Fails the test on a record not ended by CR LF.
std::vector<std::vector<std::string>> read_csv(const std::string& text) {
    // Three levels fill up in turn: characters into cell, cells into record, records into records.
    // A cell moves up at ";" or at the line end, a record only at the line end.
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string cell;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Inside quotes a ";" or a line end is ordinary text, so this branch has to come before
        // the tests for separators.
        if (quoted) {
            // A quote inside a quoted cell is written twice. For "a""b" the reader keeps a, sees
            // two quotes together, stores one and skips the other, then keeps b; the last quote
            // has no twin and closes the cell.
            if (c != '"')
                cell.push_back(c);
            else if (i + 1 < text.size() && text[i + 1] == '"')
                cell.push_back(text[++i]);
            else
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ';') {
            record.push_back(std::move(cell));
            // A moved-from string is valid but its content is unspecified, so it is cleared before
            // the next cell is collected.
            cell.clear();
        } else if (c == '\r') {
            EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "CR without LF at " << i;
            // Steps over the LF, which would otherwise be reported as a bare one on the next turn.
            ++i;
            // The last cell has no ";" after it, so the line end has to store it. "a;" followed by
            // CR LF thus gives two cells, the second one empty.
            record.push_back(std::move(cell));
            cell.clear();
            records.push_back(std::move(record));
            record.clear();
        } else {
            EXPECT_NE(c, '\n') << "bare LF at " << i;
            cell.push_back(c);
        }
    }
    // Whatever is still being collected here never reached a CR LF. It is missing from the result
    // as well as being reported.
    EXPECT_TRUE(record.empty() && cell.empty() && !quoted) << "last record not ended by CR LF";
    return records;
}

// Every file under the export folder.
std::vector<fs::path> export_files(const fs::path& data_dir) {
    std::vector<fs::path> out;
    // The iterator throws on a folder that does not exist, which is a normal state before the
    // first export and after a lock.
    if (!fs::exists(data_dir / "exports")) return out;
    // Directory order is unspecified, so callers count the files, or read the first only when
    // there is exactly one.
    for (const auto& e : fs::recursive_directory_iterator(data_dir / "exports"))
        if (e.is_regular_file()) out.push_back(e.path());
    return out;
}

// A titulaire's year: invoices on two days (one cancelled), an outside
// receipt, a charge labelled like a formula, a refund, equipment and two
// yearly charges, one due after today.
struct Year : BillingHost {
    // The patient's id, which every invoice of the setup is issued to.
    std::string anne;

    // Built with EXPECT checks throughout, since the fatal ASSERT ones cannot be used in a
    // constructor. A failed step is reported and the setup goes on.
    Year() : BillingHost("2026-12-17T10:00:00") {
        anne = patient({{"first_name", "Anne"}, {"last_name", "Martin"}});
        // The clock goes back to March so that the first invoice is issued on another day than the
        // rest, then returns to December. Invoices are numbered as they are issued, so this one
        // must come first to be 2026-000001.
        h.set_clock("2026-03-09T10:00:00");
        EXPECT_EQ(number_of_issue(anne), "2026-000001");
        h.set_clock("2026-12-17T10:00:00");
        // Care on the 16th, issue on the 17th: the gap lets a test tell which of the two dates an
        // export goes by. The amount uses a decimal comma, as typed in French.
        EXPECT_EQ(number_of_issue(anne, {{"service_date", "2026-12-16"}, {"amount", "45,50"}, {"payment_method", "carte"}}),
                  "2026-000002");
        // Takes number 2026-000003 before being cancelled. The invoice list still shows it as
        // "Annulée", while the journal and the count of invoices leave it out.
        Json third = issue(anne, {{"service_date", "2026-12-16"}, {"amount", "80"}, {"payment_method", "virement"}});
        EXPECT_EQ(code_of(h.call("invoice_cancel", {{"id", third["ok"]["id"]}})), "ok");

        ok("external_receipt_create", {{"receipt_date", "2026-05-02"}, {"source", "Cabinet Roux"},
                                       {"label", "Remplacement"}, {"amount", "1200"}, {"payment_method", "virement"}});
        expense("2026-03-09", "=Bilan", "honoraires", "300", "virement", "charge");
        expense("2026-05-02", "Avoir fournisseur", "fournitures", "12,50", "carte", "credit");
        // Spread over three years from 1 July. The journals expect 166,66 for 2026 and 333,34 for
        // 2027, together 500,00: half the price after half of the three years.
        expense("2026-07-01", "Table de soins", "materiel", "1000", "virement", "immobilisation", 3);
        // Due on 15 March, before the clock's 17 December, so the 2026 journal has it once.
        recurring("Cotisation ordre", "cotisations_pro", "150", "2026-03-15");
        // Started on 20 December 2025, so its 2026 date falls three days after the clock's today
        // and must not appear in the 2026 journal.
        recurring("CFE", "impots", "200", "2025-12-20");
        // Drops what the setup calls left in h.other, so that a test starts from an empty one.
        h.other.clear();
    }

    // Wraps the fields in the "input" argument the create commands expect, and reports a refusal
    // with the full reply.
    void ok(const std::string& cmd, const Json& input) {
        Json r = h.call(cmd, {{"input", input}});
        EXPECT_EQ(code_of(r), "ok") << cmd << " " << r.dump();
    }
    // Zero years is sent as null, meaning no depreciation; only the equipment passes a number.
    void expense(const std::string& date, const std::string& label, const std::string& category,
                 const std::string& amount, const std::string& paid, const std::string& kind, int years = 0) {
        ok("expense_create", {{"expense_date", date},
                              {"label", label},
                              {"category", category},
                              {"amount", amount},
                              {"payment_method", paid},
                              {"kind", kind},
                              {"amort_years", years ? Json(years) : Json(nullptr)}});
    }
    // Always yearly and without an end, so the start date alone decides which due dates fall in a
    // year.
    void recurring(const std::string& label, const std::string& category, const std::string& amount,
                   const std::string& start) {
        ok("recurring_create", {{"label", label},
                                {"category", category},
                                {"amount", amount},
                                {"frequency", "yearly"},
                                {"start_date", start},
                                {"end_date", nullptr}});
    }

    // The reply's file name and the file's bytes; the export must pass and
    // be shown selected by its full path.
    std::pair<std::string, std::string> exported(const std::string& cmd, const Json& args) {
        Json r = h.call(cmd, args);
        EXPECT_EQ(code_of(r), "ok") << cmd << " " << args.dump() << " -> " << r.dump();
        // An empty pair stops the helper from reading a path that was never given. The caller's
        // comparison with the expected name or bytes then fails too.
        if (code_of(r) != "ok") return {};
        // Several exports in one test each expect exactly one effect here, which works because
        // reading the effects also uses them up.
        const std::vector<Json> shown = effects(h);
        EXPECT_EQ(shown.size(), 1u);
        if (shown.size() != 1) return {};
        EXPECT_EQ(shown[0]["effect"], "reveal_path");
        const fs::path path = shown[0]["args"][0].get<std::string>();
        EXPECT_EQ(path.filename().string(), r["ok"].get<std::string>());
        // The layout is exports, then a folder with a random name, then the file. Two exports of
        // the same name therefore never overwrite each other.
        EXPECT_EQ(path.parent_path().parent_path(), dir.path() / "exports");
        EXPECT_TRUE(testkit::is_random_folder(path.parent_path().filename().string())) << path;
        // Octal modes: the file can be read and written by its owner alone, and the folder entered
        // by its owner alone.
        EXPECT_EQ(testkit::mode_of(path), 0600u);
        EXPECT_EQ(testkit::mode_of(path.parent_path()), 0700u);
        return {r["ok"].get<std::string>(), testkit::read_file(path)};
    }
};

// Nine columns. Receipts fill the three "Recette" and "TVA" amounts and leave the last one empty;
// expenses fill only the last. The header is the same with or without names, because a name goes
// into the "Libellé" cell.
const std::string kJournalHeader =
    "Date;Type;Référence ou catégorie;Libellé;Règlement;Recette HT (€);TVA (€);Recette TTC (€);Dépense TTC (€)\r\n";

}  // namespace

TEST(ExportsFlow, TheLivreJournalListsTheYearByDateInItsExactBytes) {
    Year y;
    auto [name, bytes] = y.exported("accounting_export", {{"kind", "journal"}, {"year", 2026}, {"withNames", false}});
    EXPECT_EQ(name, "Talvero-livre-journal-2026.csv");
    // On one day the receipt before the expense; the equipment's purchase
    // and its depreciation closing the year; the refund negative without a
    // guard, the formula-like label guarded; the cancelled invoice and the
    // charge due after today left out.
    EXPECT_EQ(bytes,
              kBom + kJournalHeader +
                  "\"09/03/2026\";\"Recette\";\"Facture 2026-000001\";\"Consultation\";\"Chèque\";\"60,00\";\"0,00\";"
                  "\"60,00\";\"\"\r\n"
                  "\"09/03/2026\";\"Dépense\";\"Honoraires (comptable, association de gestion)\";\"'=Bilan\";"
                  "\"Virement\";\"\";\"\";\"\";\"300,00\"\r\n"
                  "\"15/03/2026\";\"Dépense\";\"Cotisations professionnelles (syndicat, ordre)\";\"Cotisation ordre\";"
                  "\"\";\"\";\"\";\"\";\"150,00\"\r\n"
                  "\"02/05/2026\";\"Recette\";\"Facture Extérieur\";\"Remplacement\";\"Virement\";\"1200,00\";\"0,00\";"
                  "\"1200,00\";\"\"\r\n"
                  "\"02/05/2026\";\"Remboursement ou avoir\";\"Fournitures et petit matériel\";\"Avoir fournisseur\";"
                  "\"Carte bancaire\";\"\";\"\";\"\";\"-12,50\"\r\n"
                  "\"01/07/2026\";\"Achat de matériel (amorti)\";\"Matériel durable\";\"Table de soins\";\"Virement\";"
                  "\"\";\"\";\"\";\"1000,00\"\r\n"
                  "\"17/12/2026\";\"Recette\";\"Facture 2026-000002\";\"Consultation\";\"Carte bancaire\";\"45,50\";"
                  "\"0,00\";\"45,50\";\"\"\r\n"
                  "\"31/12/2026\";\"Dotation aux amortissements\";\"Matériel durable\";\"Table de soins\";\"\";\"\";"
                  "\"\";\"\";\"166,66\"\r\n");

    // With names each receipt carries its counterpart.
    auto named = read_csv(y.exported("accounting_export", {{"kind", "journal"}, {"year", 2026}, {"withNames", true}})
                              .second.substr(kBom.size()));
    // The header and eight entries. The size is asserted because rows up to index 4 are read next.
    ASSERT_EQ(named.size(), 9u);
    EXPECT_EQ(named[1][3], "Consultation - Anne Martin");
    EXPECT_EQ(named[4][3], "Remplacement - Cabinet Roux");
    // An expense has no counterpart to add, and the apostrophe that stops "=Bilan" from being read
    // as a formula stays.
    EXPECT_EQ(named[2][3], "'=Bilan");

    // The following year: the equipment's next share alone, nothing entered
    // yet and the yearly charges not yet due.
    auto next = y.exported("accounting_export", {{"kind", "journal"}, {"year", 2027}, {"withNames", false}});
    // The whole file is compared, so a yearly charge foreseen for March 2027 would show as an
    // extra line.
    EXPECT_EQ(next.second, kBom + kJournalHeader +
                               "\"31/12/2027\";\"Dotation aux amortissements\";\"Matériel durable\";\"Table de soins\";"
                               "\"\";\"\";\"\";\"\";\"333,34\"\r\n");
    // An empty year: the mark and the header only.
    EXPECT_EQ(y.exported("accounting_export", {{"kind", "journal"}, {"year", 2020}, {"withNames", true}}).second,
              kBom + kJournalHeader);
    EXPECT_EQ(export_files(y.dir.path()).size(), 4u);  // one folder each, same names side by side
}

// Names are asked for on purpose: the summary has to ignore the option, which only means something
// for lists of entries.
TEST(ExportsFlow, TheSummaryKindWritesTheYearSummaryWithoutNames) {
    Year y;
    auto [name, bytes] =
        y.exported("accounting_export", {{"kind", "recapitulatif"}, {"year", 2026}, {"withNames", true}});
    EXPECT_EQ(name, "Talvero-recapitulatif-2026.csv");
    ASSERT_EQ(bytes.substr(0, 3), kBom);
    const auto lines = read_csv(bytes.substr(3));
    ASSERT_GE(lines.size(), 3u);
    // The title line has an empty second cell too, so that every record keeps the same width.
    for (const auto& l : lines) EXPECT_EQ(l.size(), 2u);
    EXPECT_EQ(lines[0], (std::vector<std::string>{"Récapitulatif 2026", ""}));
    // The two issued invoices; neither the cancelled one nor the outside receipt.
    EXPECT_EQ(lines[2], (std::vector<std::string>{"Nombre de factures", "2"}));
    // Searched in the raw bytes, so a name is found wherever it stands, in a label or a value.
    EXPECT_EQ(bytes.find("Anne Martin"), std::string::npos);
    EXPECT_EQ(bytes.find("Cabinet Roux"), std::string::npos);
}

TEST(ExportsFlow, TheInvoiceListOfAPeriodReadsBackWithItsStatuses) {
    Year y;
    // The spaces around the first date are deliberate. They must be trimmed before the date is
    // checked and before it goes into the file name, which is compared next.
    auto [name, bytes] =
        y.exported("invoices_export", {{"from", " 2026-03-01 "}, {"to", "2026-12-17"}, {"withNames", false}});
    EXPECT_EQ(name, "Talvero-factures-2026-03-01-au-2026-12-17.csv");
    ASSERT_EQ(bytes.substr(0, 3), kBom);
    // Both bounds are included, as the last two invoices were issued on the closing day itself.
    // The cancelled one keeps its line and its amount, so the numbers run without a gap.
    EXPECT_EQ(read_csv(bytes.substr(3)),
              (std::vector<std::vector<std::string>>{
                  {"Numéro", "Date d'émission", "Date des soins", "Acte", "Montant (€)", "Règlement", "Statut"},
                  {"2026-000001", "09/03/2026", "09/03/2026", "Consultation", "60,00", "Chèque", "Émise"},
                  {"2026-000002", "17/12/2026", "16/12/2026", "Consultation", "45,50", "Carte bancaire", "Émise"},
                  {"2026-000003", "17/12/2026", "16/12/2026", "Consultation", "80,00", "Virement", "Annulée"}}));
    // The header is plain text, the data cells quoted.
    EXPECT_EQ(bytes.substr(3, bytes.find("\r\n") + 2 - 3),
              "Numéro;Date d'émission;Date des soins;Acte;Montant (€);Règlement;Statut\r\n");
    // The reader strips quotes, so only the raw bytes can show that data cells have them.
    EXPECT_NE(bytes.find("\r\n\"2026-000003\";\"17/12/2026\";"), std::string::npos);

    // With names the patient is the fourth cell; the issue date bounds the
    // period, not the care date.
    auto named = read_csv(
        y.exported("invoices_export", {{"from", "2026-03-09"}, {"to", "2026-12-16"}, {"withNames", true}}).second.substr(3));
    // The second and third invoices had their care on 16 December, inside the period, but were
    // issued on the 17th. Only the first, issued on the opening day, remains.
    EXPECT_EQ(named, (std::vector<std::vector<std::string>>{{"Numéro", "Date d'émission", "Date des soins", "Patient",
                                                             "Acte", "Montant (€)", "Règlement", "Statut"},
                                                            {"2026-000001", "09/03/2026", "09/03/2026", "Anne Martin",
                                                             "Consultation", "60,00", "Chèque", "Émise"}}));
    // A one-day period without an invoice: the header alone.
    EXPECT_EQ(y.exported("invoices_export", {{"from", "2026-12-18"}, {"to", "2026-12-18"}, {"withNames", false}}).second,
              kBom + "Numéro;Date d'émission;Date des soins;Acte;Montant (€);Règlement;Statut\r\n");
}

TEST(ExportsFlow, RefusalsComeInOrderAndALockLeavesNoFile) {
    Year y;
    auto& h = y.h;
    struct Case {
        std::string cmd;
        Json args;
        std::string expected;
    };
    // Several cases hold two faults to fix the order: an unknown kind with the year 1999 is
    // refused for the year, a blank start with month 13 as the end for the start. The first one
    // shows that the kind is case-sensitive, the last that a period reversed by a single day is
    // refused.
    const std::vector<Case> wrong = {
        {"accounting_export", {{"kind", "Journal"}, {"year", 2026}, {"withNames", false}},
         "invalid: Champ « Export » : type inconnu."},
        {"accounting_export", {{"kind", "autre"}, {"year", 1999}, {"withNames", false}},
         "invalid: Champ « Année » : entre 2000 et 2100."},
        {"invoices_export", {{"from", " "}, {"to", "2026-13-01"}, {"withNames", false}},
         "invalid: Champ « Du » : obligatoire."},
        {"invoices_export", {{"from", "2026-01-01"}, {"to", "31/12/2026"}, {"withNames", false}},
         "invalid: Champ « Au » : date invalide (attendu : AAAA-MM-JJ)."},
        {"invoices_export", {{"from", "2026-02-01"}, {"to", "2026-01-31"}, {"withNames", false}},
         "invalid: Champ « Période » : la date de début doit précéder la date de fin."},
    };
    auto outcome = [&](const Case& c) {
        Json r = h.call(c.cmd, c.args);
        return code_of(r) == "ok" ? "ok" : code_of(r) + ": " + message_of(r);
    };
    for (const Case& c : wrong) EXPECT_EQ(outcome(c), c.expected) << c.args.dump();

    ASSERT_EQ(code_of(h.call("accounting_export", {{"kind", "journal"}, {"year", 2026}, {"withNames", false}})), "ok");
    ASSERT_EQ(code_of(h.call("invoices_export", {{"from", "2026-01-01"}, {"to", "2026-12-31"}, {"withNames", true}})),
              "ok");
    EXPECT_EQ(export_files(y.dir.path()).size(), 2u);
    // Reading the effects here also empties them, which the check for none after the lock relies
    // on.
    EXPECT_EQ(effects(h).size(), 2u);
    h.call("vault_lock");
    // The lock removes the folder itself, not just the files in it.
    EXPECT_FALSE(fs::exists(y.dir.path() / "exports"));

    // Locked: the arguments are still checked first; valid ones answer
    // "locked" and write nothing.
    for (const Case& c : wrong) EXPECT_EQ(outcome(c), c.expected) << c.args.dump();
    EXPECT_EQ(code_of(h.call("accounting_export", {{"kind", "journal"}, {"year", 2026}, {"withNames", false}})),
              "locked");
    EXPECT_EQ(code_of(h.call("invoices_export", {{"from", "2026-01-01"}, {"to", "2026-12-31"}, {"withNames", false}})),
              "locked");
    EXPECT_FALSE(fs::exists(y.dir.path() / "exports"));
    // Covers everything since the lock: neither a refused nor a "locked" call asked for a file to
    // be shown.
    EXPECT_TRUE(effects(h).empty());
    // A mistyped argument is the bridge's own refusal.
    EXPECT_EQ(code_of(h.call("accounting_export", {{"kind", "journal"}, {"year", "2026"}, {"withNames", false}})),
              "plain");
}

// Two refusals to tell apart: a practitioner with accounting rights gets a file without other
// people's invoices, one without them gets no file at all.
TEST(ExportsFlow, OnlyPractitionersWithTheRightExportAndOnlyTheirOwnInvoices) {
    testkit::BooksHost b;
    b.h.set_clock("2026-12-17T10:00:00");
    b.name_profile("Durand");
    const std::string anne = b.patient({{"first_name", "Anne"}, {"last_name", "Martin"}});
    ASSERT_EQ(b.number_of_issue(anne), "2026-000001");
    b.practitioner("AB", "none", "none", "Vert-Olive-77");
    Json none = b.h.call("practitioner_create",
                         {{"input",
                           {{"display_name", "Praticien CD"}, {"role", "collaborateur"}, {"initials", "CD"},
                            {"patients_scope", "own"}, {"agenda_scope", "none"}, {"compta_scope", "none"},
                            {"contacts_scope", "none"}, {"templates_scope", "none"}}},
                          {"pin", "Jaune-Soleil-333"}});
    // Asserted because the id in this reply is needed to confirm the rights, which is done before
    // the practitioner opens the store.
    ASSERT_EQ(code_of(none), "ok") << none.dump();
    ASSERT_EQ(code_of(b.h.call("practitioner_confirm_rights", {{"id", none["ok"]["id"]}})), "ok");

    // A practitioner with its own books sees none of the titulaire's invoices.
    b.open_as("Vert-Olive-77");
    Json own = b.h.call("invoices_export", {{"from", "2026-01-01"}, {"to", "2026-12-31"}, {"withNames", true}});
    ASSERT_EQ(code_of(own), "ok") << own.dump();
    const auto files = export_files(b.dir.path());
    // Exactly one file, so the first entry is surely the export just made.
    ASSERT_EQ(files.size(), 1u);
    // No invoice of its own is a success, not a refusal: the file has the header, with its
    // "Patient" column, and nothing else.
    EXPECT_EQ(testkit::read_file(files[0]),
              kBom + "Numéro;Date d'émission;Date des soins;Patient;Acte;Montant (€);Règlement;Statut\r\n");

    b.open_as("Jaune-Soleil-333");
    // Both calls have valid arguments, so the missing right is the only possible ground for
    // refusal.
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, Json>>{
             {"invoices_export", {{"from", "2026-01-01"}, {"to", "2026-12-31"}, {"withNames", false}}},
             {"accounting_export", {{"kind", "journal"}, {"year", 2026}, {"withNames", false}}}}) {
        Json r = b.h.call(cmd, args);
        EXPECT_EQ(code_of(r) + ": " + message_of(r), "invalid: " + kNoRights) << cmd;
    }
    // The previous practitioner's export was still on disk when its content was read above.
    // Finding no folder now shows that opening with another code cleared it, and that the refused
    // calls did not create it again.
    EXPECT_FALSE(fs::exists(b.dir.path() / "exports"));
}
