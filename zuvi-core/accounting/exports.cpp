/*
 * Encodes values as quoted CSV cells and lines, builds the export file names and stores finished
 * files. append_csv_cell does the encoding for the single-cell, list and whole-line functions
 * alike, so the quoting and formula rules live in one place. The name functions refuse bad input
 * before a name exists, invoices_file_name by way of check_period. write_export then gives each
 * file a folder of its own, and failures come back as DomainError values.
 */
#include "accounting/exports.hpp"

#include <array>
#include <cstdlib>

#include <fmt/format.h>

#include "accounting/accounting.hpp"
#include "base/core.hpp"
#include "base/fsio.hpp"
#include "base/fsutil.hpp"
#include "db/data.hpp"
#include "vault/keys.hpp"

namespace zuvi::accounting {

namespace {

// A negative amount text ("-12,50") must reach the spreadsheet as a number.
bool is_negative_amount(std::string_view s) {
    // A lone "-" is too short to be an amount, so it is guarded like any other formula start.
    if (s.size() < 2 || s.front() != '-') return false;
    for (char c : s.substr(1))
        if ((c < '0' || c > '9') && c != ',') return false;
    return true;
}

}  // namespace

void append_csv_cell(std::string& out, std::string_view text) {
    out.push_back('"');
    if (!text.empty()) {
        // The guard looks at the first character after the line breaks
        // became spaces, so a leading break is never guarded.
        const char first = text.front();
        const bool formula = first == '\t' || first == '+' || first == '-' || first == '=' || first == '@';
        // The text =1+1 becomes "'=1+1" and +12 becomes "'+12", while -12,50 stays "-12,50" so
        // that it can still be summed.
        if (formula && !is_negative_amount(text)) out.push_back('\'');
    }
    for (char c : text) {
        if (c == '\n' || c == '\r') c = ' ';
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

std::string csv_cell(std::string_view text) {
    std::string out;
    // The two extra bytes are the outer quotes; a guard or doubled quotes can still make the
    // string grow.
    out.reserve(text.size() + 2);
    append_csv_cell(out, text);
    return out;
}

std::vector<std::string> csv_cells(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const std::string& t : texts) out.push_back(csv_cell(t));
    return out;
}

void append_csv_line(std::string& out, std::initializer_list<std::string_view> fields) {
    bool first = true;
    for (std::string_view f : fields) {
        // The separator goes before each field but the first. An empty field is still written as
        // "", which keeps the later columns in place.
        if (!first) out.push_back(';');
        first = false;
        append_csv_cell(out, f);
    }
    out += "\r\n";
}

std::string amount_text(std::int64_t cents) {
    // Unsigned so that the smallest 64-bit amount has an absolute value too.
    const std::uint64_t abs = cents < 0 ? 0 - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
    // The sign is written apart from the digits because -5 cents has 0 whole units: the division
    // alone would lose it, and the result must be "-0,05".
    return fmt::format("{}{},{:02}", cents < 0 ? "-" : "", abs / 100, abs % 100);
}

std::string date_text(std::string_view date) {
    const SplitDate d = split_date(date);
    return fmt::format("{:02}/{:02}/{:04}", d.day, d.month, d.year);
}

DomainResult<std::string> export_file_name(std::string_view kind, std::int32_t year) {
    if (year < 2000 || year > 2100) return err(DomainError::invalid("Champ « Année » : entre 2000 et 2100."));
    if (kind == "journal") return fmt::format("Talvero-livre-journal-{}.csv", year);
    if (kind == "recapitulatif") return fmt::format("Talvero-recapitulatif-{}.csv", year);
    return err(DomainError::invalid("Champ « Export » : type inconnu."));
}

DomainResult<std::pair<std::string, std::string>> check_period(std::string_view first, std::string_view last) {
    // Future dates are allowed, so no today is needed.
    auto from = data::require_date("Du", std::optional<std::string>(std::string(first)), "", true);
    if (!from) return err(std::move(from).error());
    auto to = data::require_date("Au", std::optional<std::string>(std::string(last)), "", true);
    if (!to) return err(std::move(to).error());
    // Comparing the texts follows the calendar because the dates run year, month, day at fixed
    // widths. Equal dates pass, so a period may be a single day.
    if (from.value() > to.value())
        return err(DomainError::invalid("Champ « Période » : la date de début doit précéder la date de fin."));
    return std::make_pair(std::move(from.value()), std::move(to.value()));
}

DomainResult<std::string> invoices_file_name(std::string_view first, std::string_view last) {
    auto period = check_period(first, last);
    if (!period) return err(std::move(period).error());
    return fmt::format("Talvero-factures-{}-au-{}.csv", period->first, period->second);
}

DomainResult<std::filesystem::path> write_export(const std::filesystem::path& data_dir, std::string_view file_name,
                                                 std::string_view content) {
    std::array<std::uint8_t, 16> bytes{};
    try {
        keys::random_bytes(bytes);
    } catch (const InvariantViolation&) {
        // Without a fresh name there is no safe folder to write to.
        return err(DomainError::database("dossier d'export indisponible"));
    }
    // A new random folder for each call keeps two exports with the same file name from overwriting
    // one another.
    const std::filesystem::path dir = data_dir / "exports" / keys::to_hex(bytes);
    std::error_code ec;
    if (!fsutil::create_private_dirs(dir, ec) || ec)
        return err(DomainError::database("dossier d'export indisponible"));
    const std::filesystem::path file = dir / std::string(file_name);
    // A result that tests true is the failure here, the reverse of the DomainResult checks above.
    if (fsio::current().write_file_synced(file, content))
        return err(DomainError::database("écriture de l'export impossible"));
    return file;
}

}  // namespace zuvi::accounting
