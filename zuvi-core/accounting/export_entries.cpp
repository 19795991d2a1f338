/*
 * Runs both export commands through write_locked, which receives a file name already computed and
 * a callable that builds the text. Failures surface in a fixed order: refused name, locked
 * session, failed build, failed write. Domain errors are converted to CoreError on the way, so
 * callers handle one error type.
 */
#include "accounting/export_entries.hpp"

#include <string>

#include "accounting/exports.hpp"
#include "accounting/invoices_export.hpp"
#include "accounting/journal_export.hpp"
#include "accounting/summary.hpp"
#include "vault/store.hpp"

namespace zuvi::core {

namespace {

// Builds the bytes with the open store and writes them as `file_name`,
// both under the session lock.
template <class Build>
Result<std::filesystem::path, CoreError> write_locked(CoreState& st, DomainResult<std::string> file_name,
                                                      Build build) {
    if (!file_name) return err(from_domain_error(std::move(file_name).error()));
    // The guard lives until the function returns, so it covers the build and the write alike.
    auto guard = lock_session(st);
    Session* s = guard.session();
    if (!s) return err(CoreError::locked());
    DomainResult<std::string> bytes = build(*s->db);
    if (!bytes) return err(from_domain_error(std::move(bytes).error()));
    auto path = accounting::write_export(st.data_dir, file_name.value(), bytes.value());
    if (!path) return err(from_domain_error(std::move(path).error()));
    return std::move(path.value());
}

}  // namespace

Result<std::filesystem::path, CoreError> accounting_export(CoreState& st, std::string_view kind, std::int32_t year,
                                                           bool with_names) {
    const std::string day = today(st);
    // Any kind other than "journal" takes the summary branch, which relies on export_file_name to
    // have refused unknown kinds first. The summary ignores with_names.
    const bool journal = kind == "journal";
    return write_locked(st, accounting::export_file_name(kind, year), [&](const Db& db) {
        if (journal) return accounting::export_journal(db, year, day, with_names);
        return accounting::export_summary(db, year, day);
    });
}

Result<std::filesystem::path, CoreError> invoices_export(CoreState& st, std::string_view first,
                                                         std::string_view last, bool with_names) {
    return write_locked(st, accounting::invoices_file_name(first, last), [&](const Db& db) {
        return accounting::export_invoices(db, first, last, with_names);
    });
}

}  // namespace zuvi::core
