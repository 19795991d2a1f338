// The pieces every accountant export is made of: CSV cells and their
// formula guard, amount and date texts, file names, the period check, and
// the private folders the files are written to and erased from.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "accounting/accounting.hpp"
#include "accounting/exports.hpp"
#include "base/fsio.hpp"
#include "testkit.hpp"

using namespace zuvi;

namespace {

// Keeps only the nine permission bits, so the file type in st_mode does not disturb a comparison
// with 0600 or 0700. A failed stat is recorded as a failure without stopping the test.
unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

// Reads in binary so that a byte order mark and CRLF line ends compare byte for byte. A file that
// cannot be opened reads as an empty string.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// "ok: value" or the refusal's text.
template <class T>
std::string outcome(const DomainResult<T>& r) {
    return r.ok() ? "ok" : r.error().text;
}

}  // namespace

TEST(Exports, CellsAreQuotedOnOneLineAndFormulasAreGuarded) {
    // Every cell is quoted and inner quotes are doubled. A leading =, +, @ or tab gets an
    // apostrophe. A leading minus is left alone only before a plain French number: -1250 and
    // -12,50 pass, while -1.5, a lone minus and -12,5a are guarded. Each CR or LF becomes one
    // space, so CRLF leaves two.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", R"("")"},
        {"\"", R"("""")"},
        {"Séance \"suivi\"", R"("Séance ""suivi""")"},
        {"=Bilan", R"("'=Bilan")"},
        {"+33 6", R"("'+33 6")"},
        {"@SUM", R"("'@SUM")"},
        {"\tx", "\"'\tx\""},
        {"-12,50", R"("-12,50")"},
        {"-1250", R"("-1250")"},
        {"-", R"("'-")"},
        {"-1.5", R"("'-1.5")"},
        {"- note", R"("'- note")"},
        {"-12,5a", R"("'-12,5a")"},
        {" =1", R"(" =1")"},
        {"ligne 1\r\nligne 2", R"("ligne 1  ligne 2")"},
        {"\n=1", R"(" =1")"},
        {"a;b", R"("a;b")"},
    };
    std::vector<std::string> texts;
    std::vector<std::string> cells;
    for (const auto& [text, cell] : cases) {
        EXPECT_EQ(accounting::csv_cell(text), cell) << text;
        texts.push_back(text);
        cells.push_back(cell);
    }
    // The batch form must give the same cells as the single one, in the same order.
    EXPECT_EQ(accounting::csv_cells(texts), cells);
}

TEST(Exports, AmountsAndDatesInTheirFrenchForms) {
    // Cents are padded to two digits, so 7 gives 0,07. The sign has to survive when the euros are
    // zero: -1 divided by 100 is 0, yet the text is -0,01. INT64_MIN is here because its positive
    // counterpart does not fit in the same type.
    const std::vector<std::pair<std::int64_t, std::string>> amounts = {
        {123450, "1234,50"}, {7, "0,07"}, {-1205, "-12,05"}, {0, "0,00"}, {-1, "-0,01"}, {100, "1,00"},
        {INT64_MIN, "-92233720368547758,08"}, {INT64_MAX, "92233720368547758,07"},
    };
    for (const auto& [cents, text] : amounts) EXPECT_EQ(accounting::amount_text(cents), text) << cents;
    // The conversion rearranges the parts without validating them: 12345-3-123 becomes
    // 123/03/12345, with the month padded to two digits. Parts made of letters come out as year
    // 0000 and as 01 for month and day.
    const std::vector<std::pair<std::string, std::string>> dates = {
        {"2025-03-09", "09/03/2025"}, {"2025-12-31", "31/12/2025"}, {"abcd-ef-gh", "01/01/0000"},
        {"12345-3-123", "123/03/12345"}, {"0999-01-02", "02/01/0999"},
    };
    for (const auto& [date, text] : dates) EXPECT_EQ(accounting::date_text(date), text) << date;
}

TEST(Exports, FileNamesAndThePeriodCheck) {
    // Folds the name and the refusal into one string, so that both kinds of result are compared
    // the same way.
    const auto name = [](std::string_view kind, std::int32_t year) {
        auto r = accounting::export_file_name(kind, year);
        return r.ok() ? r.value() : r.error().text;
    };
    const std::string bad_year = "Champ « Année » : entre 2000 et 2100.";
    EXPECT_EQ(name("journal", 2025), "Talvero-livre-journal-2025.csv");
    EXPECT_EQ(name("recapitulatif", 2000), "Talvero-recapitulatif-2000.csv");
    EXPECT_EQ(name("journal", 2100), "Talvero-livre-journal-2100.csv");
    EXPECT_EQ(name("journal", 1999), bad_year);
    // The year is checked before the kind: this call is refused for 2101, not for its kind. The
    // bounds 2000 and 2100 are themselves accepted.
    EXPECT_EQ(name("autre", 2101), bad_year);
    // The kind must match exactly; neither case nor a leading space is forgiven, whereas the
    // period dates below are trimmed.
    EXPECT_EQ(name("Journal", 2025), "Champ « Export » : type inconnu.");
    EXPECT_EQ(name(" journal", 2025), "Champ « Export » : type inconnu.");

    const auto period = [](std::string_view from, std::string_view to) {
        auto r = accounting::invoices_file_name(from, to);
        return r.ok() ? r.value() : r.error().text;
    };
    EXPECT_EQ(period("2025-01-01", "2025-03-31"), "Talvero-factures-2025-01-01-au-2025-03-31.csv");
    // A period of a single day is accepted, and the spaces around a date do not reach the file
    // name.
    EXPECT_EQ(period(" 2025-01-01 ", "2025-01-01"), "Talvero-factures-2025-01-01-au-2025-01-01.csv");
    EXPECT_EQ(period("2030-01-01", "2030-02-01"), "Talvero-factures-2030-01-01-au-2030-02-01.csv");
    // The start is judged first, so an unreadable end goes unmentioned while the start is empty.
    EXPECT_EQ(period("", "nonsense"), "Champ « Du » : obligatoire.");
    EXPECT_EQ(period("  ", "2025-01-01"), "Champ « Du » : obligatoire.");
    EXPECT_EQ(period("2025-02-30", "2025-03-01"), "Champ « Du » : date invalide (attendu : AAAA-MM-JJ).");
    EXPECT_EQ(period("2025-01-01", ""), "Champ « Au » : obligatoire.");
    EXPECT_EQ(period("2025-01-01", "2025-13-01"), "Champ « Au » : date invalide (attendu : AAAA-MM-JJ).");
    // The order of the dates is compared once both are valid.
    EXPECT_EQ(period("2025-03-02", "2025-03-01"),
              "Champ « Période » : la date de début doit précéder la date de fin.");
    auto checked = accounting::check_period(" 2025-01-01", "2025-01-31 ");
    ASSERT_TRUE(checked.ok());
    EXPECT_EQ(checked->first, "2025-01-01");
    EXPECT_EQ(checked->second, "2025-01-31");
}

TEST(Exports, EachExportGetsItsOwnPrivateFolderUntilTheExportsAreCleared) {
    testkit::TempDir dir;
    // The escaped quote after \xBF also ends the hex escape; a hex digit placed there would be
    // read as part of it.
    const std::string bytes = "\xEF\xBB\xBF\"a\";\"b\"\r\n";
    auto first = accounting::write_export(dir.path(), "Talvero-livre-journal-2025.csv", bytes);
    // Same folder and same name as the first export: neither may overwrite the other, which is why
    // the parent folders must differ.
    auto second = accounting::write_export(dir.path(), "Talvero-livre-journal-2025.csv", "x");
    ASSERT_TRUE(first.ok()) << first.error().text;
    ASSERT_TRUE(second.ok()) << second.error().text;
    EXPECT_NE(first->parent_path(), second->parent_path());
    for (const auto& p : {first.value(), second.value()}) {
        EXPECT_EQ(p.filename(), "Talvero-livre-journal-2025.csv");
        EXPECT_EQ(p.parent_path().parent_path(), dir.path() / "exports");
        const std::string folder = p.parent_path().filename().string();
        EXPECT_EQ(folder.size(), 32u);
        EXPECT_EQ(folder.find_first_not_of("0123456789abcdef"), std::string::npos) << folder;
        EXPECT_EQ(mode_of(p), 0600u);
        EXPECT_EQ(mode_of(p.parent_path()), 0700u);
    }
    EXPECT_EQ(mode_of(dir.path() / "exports"), 0700u);
    // Read after the second write, so it also shows that the first file kept its content.
    EXPECT_EQ(slurp(first.value()), bytes);

    accounting::clear_exports(dir.path());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "exports"));
    accounting::clear_exports(dir.path());  // nothing there: no failure
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "exports"));
}

TEST(Exports, AFailedWriteIsReportedAndTheFolderStays) {
    testkit::TempDir dir;
    fsio::FaultyFileSystem faulty;
    faulty.fail(fsio::FaultyFileSystem::Op::Write, "Talvero-recapitulatif-2025.csv", ENOSPC, 3);
    // Declared after faulty and so destroyed before it: the replacement file system outlives the
    // scope that installs it.
    fsio::ScopedFileSystem scoped(faulty);
    auto r = accounting::write_export(dir.path(), "Talvero-recapitulatif-2025.csv", "abcdef");
    EXPECT_EQ(outcome(r), "écriture de l'export impossible");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, DomainError::Kind::Database);
    // Counts the entries directly under exports: the export's own folder is still there after the
    // failed write.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path() / "exports"),
                            std::filesystem::directory_iterator()),
              1);

    // A data folder that cannot hold the exports folder.
    std::ofstream(dir.path() / "plain") << "file";
    // The data path is a regular file here, so no folder can be made below it. The text differs
    // from the failed write's, which tells the two stages apart.
    auto blocked = accounting::write_export(dir.path() / "plain", "Talvero-recapitulatif-2025.csv", "abc");
    EXPECT_EQ(outcome(blocked), "dossier d'export indisponible");
}
