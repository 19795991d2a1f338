// The year summary file over a real store, compared byte for byte: the
// byte-order mark, CR LF line ends, every cell quoted, a negative amount
// left unguarded and a label starting with "=" guarded; the count of issued
// invoices, not of every receipt; the register only when there is an asset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounting/summary.hpp"
#include "report_desk.hpp"

using namespace zuvi;
using testkit::ReportDesk;
namespace forms = testkit::book_forms;

namespace {

std::string summary(ReportDesk& b, int year) {
    return b.d.on_db([&](db::Db& db) {
        auto r = accounting::export_summary(db, year, "2026-12-17");
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
        return r.ok() ? r.value() : std::string();
    });
}

// The file's records, read back by splitting at CR LF and at the ";"
// outside quotes, with the quotes taken off and doubled ones undone.
std::vector<std::vector<std::string>> records(std::string_view file) {
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < file.size(); ++i) {
        const char c = file[i];
        if (c == '"') {
            if (quoted && i + 1 < file.size() && file[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else {
                quoted = !quoted;
            }
        } else if (!quoted && c == ';') {
            fields.emplace_back();
        } else if (!quoted && c == '\r' && i + 1 < file.size() && file[i + 1] == '\n') {
            out.push_back(std::move(fields));
            fields.assign(1, {});
            ++i;
        } else {
            fields.back() += c;
        }
    }
    EXPECT_EQ(fields, std::vector<std::string>(1)) << "text after the last line end";
    return out;
}

}  // namespace

TEST(SummaryExport, TheYearsTotalsAndItsAssetRegisterByteForByte) {
    ReportDesk b;
    b.invoice("2026-0001", 1, "2026-03-02", 6000);
    b.invoice("2026-0002", 2, "2026-03-03", 6000, "cancelled");
    b.invoice("2026-0003", 3, "2026-04-01", 5000);
    b.input("external_receipt_create", forms::receipt("2026-05-02", "10"));
    b.input("expense_create", forms::expense("2026-02-01", "loyer", "100"));
    b.input("expense_create",
            forms::expense("2026-01-01", "materiel", "97,50", "immobilisation", 3, "=Bilan \"cabinet\""));

    const std::string expected =
        "\xEF\xBB\xBF"
        "\"Récapitulatif 2026\";\"\"\r\n"
        "\"Recettes encaissées (€)\";\"120,00\"\r\n"
        "\"Nombre de factures\";\"2\"\r\n"
        "\"\";\"\"\r\n"
        "\"RÉGIME RÉEL\";\"\"\r\n"
        "\"Loyer et charges du cabinet\";\"100,00\"\r\n"
        "\"Matériel durable (amorti)\";\"32,50\"\r\n"
        "\"Total des frais (€)\";\"132,50\"\r\n"
        "\"Résultat : recettes moins frais (€)\";\"-12,50\"\r\n"
        "\"\";\"\"\r\n"
        "\"MICRO-BNC\";\"\"\r\n"
        "\"Abattement forfaitaire (€)\";\"120,00\"\r\n"
        "\"Revenu imposable (€)\";\"0,00\"\r\n"
        "\"Cotisations estimées (€)\";\"28,08\"\r\n"
        "\"\";\"\"\r\n"
        "\"REGISTRE DES IMMOBILISATIONS\";\"Valeur d'achat; dotation de l'année; valeur nette\"\r\n"
        "\"'=Bilan \"\"cabinet\"\" (01/01/2026, 3 ans)\";\"97,50; 32,50; 65,00\"\r\n";
    const std::string file = summary(b, 2026);
    EXPECT_EQ(file, expected);

    const auto rows = records(std::string_view(file).substr(3));
    ASSERT_EQ(rows.size(), 17u);
    for (const auto& row : rows) EXPECT_EQ(row.size(), 2u);
    EXPECT_EQ(rows[16][0], "'=Bilan \"cabinet\" (01/01/2026, 3 ans)");

    // A year with nothing: no category line, and no register since the
    // asset came later.
    const std::string empty =
        "\xEF\xBB\xBF"
        "\"Récapitulatif 2025\";\"\"\r\n"
        "\"Recettes encaissées (€)\";\"0,00\"\r\n"
        "\"Nombre de factures\";\"0\"\r\n"
        "\"\";\"\"\r\n"
        "\"RÉGIME RÉEL\";\"\"\r\n"
        "\"Total des frais (€)\";\"0,00\"\r\n"
        "\"Résultat : recettes moins frais (€)\";\"0,00\"\r\n"
        "\"\";\"\"\r\n"
        "\"MICRO-BNC\";\"\"\r\n"
        "\"Abattement forfaitaire (€)\";\"0,00\"\r\n"
        "\"Revenu imposable (€)\";\"0,00\"\r\n"
        "\"Cotisations estimées (€)\";\"0,00\"\r\n";
    EXPECT_EQ(summary(b, 2025), empty);
}

TEST(SummaryExport, RefusesAsTheReportDoes) {
    ReportDesk b;
    const auto refusal = [&](int year) {
        return b.d.on_db([&](db::Db& db) {
            auto r = accounting::export_summary(db, year, "2026-12-17");
            return r.ok() ? std::string("ok") : r.error().text;
        });
    };
    EXPECT_EQ(refusal(1999), "Champ « Année » : entre 2000 et 2100.");
    EXPECT_EQ(refusal(2100), "ok");
}
