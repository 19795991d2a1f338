/*
 * Keeps the acting practitioner's start-of-activity choices as text settings and derives payment
 * dates and ACRE figures. A form goes through activity_input_from_json, then save, which checks it
 * and writes it in one savepoint. load turns the rows back into typed values, replacing unusable
 * content with defaults, and acre_period builds the granted window on top of load. The calendar
 * functions hold no state and exchange dates as zero-padded ISO text, whose text order is also
 * date order. They do not validate their dates, so callers pass text that is_valid_date accepts.
 */
#include "social/activity.hpp"

#include <array>
#include <fmt/format.h>

#include "accounting/accounting.hpp"
#include "accounting/params.hpp"
#include "base/text.hpp"
#include "db/data.hpp"

namespace zuvi::activity {

namespace {

// Statuses are compared exactly, case included. save refuses any other value, while load keeps the
// default when a stored one is not in this list.
constexpr std::array<std::string_view, 6> kAcreStatuses = {"non_demandee", "deposee", "accordee",
                                                           "refusee",      "expiree", "a_verifier"};
constexpr std::array<std::string_view, 3> kPhases = {"year1", "year2", "established"};

// Setting names without their practitioner part, which delete_setting appends. load and save share
// these constants; a renamed one leaves the choices stored under the old name unread.
constexpr const char* kStart = "compta.activity.start";
constexpr const char* kAcre = "compta.activity.acre";
constexpr const char* kSchedule = "compta.activity.schedule";
constexpr const char* kAcreStart = "compta.activity.acre_start";
constexpr const char* kAcreEnd = "compta.activity.acre_end";
constexpr const char* kPhase = "compta.activity.phase";
constexpr const char* kPayday = "compta.activity.payday";
constexpr const char* kQuarterly = "compta.activity.quarterly";

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& list) {
    for (auto v : list)
        if (v == s) return true;
    return false;
}

bool all_digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    // The loop alone would accept empty text, so emptiness is refused here.
    return !s.empty();
}

// Needs text that all_digits has accepted, since characters are converted untested. is_valid_date
// passes at most four digits, which cannot overflow.
std::int64_t number(std::string_view s) {
    std::int64_t v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t day_number(std::int64_t y, std::int64_t m, std::int64_t d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last. 1970-01-01 is thus handled as a day of 1969 and gives 0.
    y -= m <= 2;
    // Division truncates towards zero, so negative years are shifted first to land in the 400-year
    // era that contains them.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // With March as month 0, (153 * month + 2) / 5 gives the days before a month: for April, 155 /
    // 5 = 31.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Inverse of day_number: finds the era, the March-based year in it, then month and day, and
// formats the result.
std::string from_day_number(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. Day 1460, a 29 February, gives (1460 - 1) /
    // 365 = 3 and stays in its own year; a plain division would give 4.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    return format_date(era * 400 + yoe + (m <= 2), m, d);
}

std::int64_t day_number(std::string_view date) {
    const auto p = accounting::split_date(date);
    return day_number(p.year, p.month, p.day);
}

// A stored date outside the accepted form or range counts as absent, so it never reaches the date
// arithmetic.
std::optional<std::string> valid_or_none(std::optional<std::string> text) {
    if (text && is_valid_date(*text)) return text;
    return std::nullopt;
}

DomainError date_error(std::string_view label) {
    return data::field_error(label, "date attendue au format AAAA-MM-JJ");
}

// Empty means no choice was made: the row is removed, and load then finds nothing and keeps the
// default.
Result<void, DomainError> write_or_delete(const Db& db, std::string_view name, const std::string& value) {
    if (value.empty()) return delete_setting(db, name);
    return accounting::write_setting(db, name, value);
}

}  // namespace

std::optional<ActivityInput> activity_input_from_json(const Json& value) {
    if (!value.is_object() || jsonio::has_duplicate(value)) return std::nullopt;
    ActivityInput in;
    const std::array<std::pair<std::string_view, std::string ActivityInput::*>, 6> texts = {{
        {"start", &ActivityInput::start},
        {"acre_status", &ActivityInput::acre_status},
        {"phase", &ActivityInput::phase},
        {"schedule_source", &ActivityInput::schedule_source},
        {"acre_start", &ActivityInput::acre_start},
        {"acre_end", &ActivityInput::acre_end},
    }};
    for (const auto& [key, v] : value.items()) {
        if (key == "payday") {
            if (!v.is_number_integer()) return std::nullopt;
            // A larger unsigned number would change value when read as int64, so it is refused
            // before the conversion.
            if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
                return std::nullopt;
            in.payday = v.get<std::int64_t>();
        } else if (key == "quarterly") {
            if (!v.is_boolean()) return std::nullopt;
            in.quarterly = v.get<bool>();
        } else {
            // An unknown key matches none of the names and is skipped. A known one holding null or
            // a number refuses the whole form.
            for (const auto& [name, member] : texts) {
                if (name != key) continue;
                if (!v.is_string()) return std::nullopt;
                in.*member = v.get<std::string>();
            }
        }
    }
    return in;
}

bool is_valid_date(std::string_view t) {
    // The length test comes first, so the indexes and substrings that follow stay inside the text.
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
    const auto y = t.substr(0, 4), m = t.substr(5, 2), d = t.substr(8, 2);
    if (!all_digits(y) || !all_digits(m) || !all_digits(d)) return false;
    const std::int64_t year = number(y), month = number(m), day = number(d);
    // The day is checked against its own month: 2028-02-29 passes, 2027-02-29 does not.
    return year >= 2000 && year <= 2100 && month >= 1 && month <= 12 && day >= 1 && day <= month_length(year, month);
}

// The practitioner's id ends the key, so the same setting of other practitioners is untouched.
// Deleting a row that does not exist succeeds. The comparison code also uses this for its own
// settings.
Result<void, DomainError> delete_setting(const Db& db, std::string_view name) {
    auto r = db::execute(db, "DELETE FROM settings WHERE key = ?1",
                         {Json(std::string(name) + "." + db::acting_practitioner(db))});
    if (!r) return err(domain::from_db_error(r.error()));
    return {};
}

// A failed read stops the load with its error, whereas a missing or unusable value leaves the
// field's default. Callers can therefore rely on the statuses and phase being known ones and on
// the dates being valid.
DomainResult<ActivitySettings> load(const Db& db) {
    ActivitySettings s;
    auto read = [&](const char* key) { return accounting::read_setting(db, key); };
    auto start = read(kStart);
    if (!start) return err(std::move(start).error());
    s.start = valid_or_none(std::move(start.value()));
    auto acre = read(kAcre);
    if (!acre) return err(std::move(acre).error());
    if (acre.value() && one_of(*acre.value(), kAcreStatuses)) s.acre_status = *acre.value();
    auto phase = read(kPhase);
    if (!phase) return err(std::move(phase).error());
    if (phase.value() && one_of(*phase.value(), kPhases)) s.phase = phase.value();
    auto payday = accounting::read_int_setting(db, kPayday, 5);
    if (!payday) return err(std::move(payday).error());
    // Anything other than 20 becomes 5, so two paydays are possible after a load.
    s.payday = payday.value() == 20 ? 20 : 5;
    auto quarterly = read(kQuarterly);
    if (!quarterly) return err(std::move(quarterly).error());
    s.quarterly = quarterly.value() && *quarterly.value() == "1";
    auto acre_start = read(kAcreStart);
    if (!acre_start) return err(std::move(acre_start).error());
    s.acre_start = valid_or_none(std::move(acre_start.value()));
    auto acre_end = read(kAcreEnd);
    if (!acre_end) return err(std::move(acre_end).error());
    s.acre_end = valid_or_none(std::move(acre_end.value()));
    auto schedule = read(kSchedule);
    if (!schedule) return err(std::move(schedule).error());
    if (schedule.value() && *schedule.value() == "officiel") s.schedule = "officiel";
    return s;
}

// Empty choices are given their stored form before the checks: status "non_demandee", schedule
// "auto", and payday 0 is written as 5. Dates are trimmed first, so a date of spaces is treated as
// empty and deletes its setting.
Result<void, DomainError> save(const Db& db, const ActivityInput& in) {
    const std::string start = text::trim(in.start);
    if (!start.empty() && !is_valid_date(start)) return err(date_error("Date de création"));
    const std::string acre = in.acre_status.empty() ? std::string("non_demandee") : in.acre_status;
    if (!one_of(acre, kAcreStatuses)) return err(data::field_error("Statut de l'ACRE", "valeur inconnue"));
    if (!in.phase.empty() && !one_of(in.phase, kPhases))
        return err(data::field_error("Situation", "valeur inconnue"));
    if (in.payday != 0 && in.payday != 5 && in.payday != 20)
        return err(data::field_error("Échéance de paiement", "5 ou 20"));
    const std::string schedule = in.schedule_source.empty() ? std::string("auto") : in.schedule_source;
    if (schedule != "auto" && schedule != "officiel") return err(data::field_error("Échéancier", "valeur inconnue"));
    const std::string acre_start = text::trim(in.acre_start);
    const std::string acre_end = text::trim(in.acre_end);
    if (!acre_start.empty() && !is_valid_date(acre_start)) return err(date_error("Début de l'ACRE"));
    if (!acre_end.empty() && !is_valid_date(acre_end)) return err(date_error("Fin de l'ACRE"));
    // Comparing the texts compares the dates, because both have passed is_valid_date. An end equal
    // to the start is allowed, and an end may be given without a start.
    if (!acre_start.empty() && !acre_end.empty() && acre_end < acre_start)
        return err(data::field_error("Fin de l'ACRE", "antérieure au début"));

    // ZUVI_TRY leaves the lambda with the first error, which makes the savepoint undo the settings
    // already written.
    auto written = domain::in_savepoint<Unit>(db, [&]() -> DomainResult<Unit> {
        ZUVI_TRY(write_or_delete(db, kStart, start));
        ZUVI_TRY(accounting::write_setting(db, kAcre, acre));
        ZUVI_TRY(accounting::write_setting(db, kSchedule, schedule));
        ZUVI_TRY(write_or_delete(db, kAcreStart, acre_start));
        ZUVI_TRY(write_or_delete(db, kAcreEnd, acre_end));
        ZUVI_TRY(write_or_delete(db, kPhase, in.phase));
        ZUVI_TRY(accounting::write_setting(db, kPayday, in.payday == 20 ? "20" : "5"));
        ZUVI_TRY(accounting::write_setting(db, kQuarterly, in.quarterly ? "1" : "0"));
        return Unit{};
    });
    if (!written) return err(std::move(written).error());
    return {};
}

// No window is a normal answer, distinct from a failed read. A granted ACRE starting 2026-07-01
// with no end entered gives 2026-07-01 to 2027-06-30.
DomainResult<std::optional<Window>> acre_period(const Db& db) {
    auto s = load(db);
    if (!s) return err(std::move(s).error());
    const ActivitySettings& set = s.value();
    if (set.acre_status != "accordee") return std::optional<Window>();
    // The ACRE's own start wins over the creation date. The reference points into s, which must
    // outlive it.
    const std::optional<std::string>& start = set.acre_start ? set.acre_start : set.start;
    if (!start || *start < "2026-07-01") return std::optional<Window>();
    return std::optional<Window>(Window{*start, set.acre_end ? *set.acre_end : micro_acre_end(*start)});
}

// ---- calendar ---------------------------------------------------------------

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::int64_t month_length(std::int64_t y, std::int64_t m) {
    if (m == 2) return is_leap(y) ? 29 : 28;
    return m == 4 || m == 6 || m == 9 || m == 11 ? 30 : 31;
}

// The zero padding matters: comparisons of dates as text, here and in the callers, depend on fixed
// widths.
std::string format_date(std::int64_t y, std::int64_t m, std::int64_t d) {
    return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

// The start counts as the first of 90 days, hence 89 added: 2026-07-01 gives 2026-09-28.
std::string no_payment_until(std::string_view start) { return from_day_number(day_number(start) + 89); }

// The due date is strictly after the given date. Monthly, 2026-12-05 with payday 5 gives
// 2027-01-05. The quarterly rhythm ignores payday and uses the 5th.
std::string first_payment(std::string_view date, std::int64_t payday, bool quarterly) {
    const auto p = accounting::split_date(date);
    if (quarterly) {
        // Ends by the following year at the latest, since its February date is later than any date
        // of this year: 2026-11-05 gives 2027-02-05.
        for (std::int64_t y = p.year;; ++y)
            for (std::int64_t m : {2, 5, 8, 11}) {
                std::string candidate = format_date(y, m, 5);
                if (candidate > date) return candidate;
            }
    }
    const std::int64_t pay = payday == 20 ? 20 : 5;
    if (p.day >= pay) return p.month >= 12 ? format_date(p.year + 1, 1, pay) : format_date(p.year, p.month + 1, pay);
    return format_date(p.year, p.month, pay);
}

// Goes to the same day one year later, then back one day, because the end is included: 2026-07-01
// gives 2027-06-30.
std::string default_acre_end(std::string_view start) {
    const auto p = accounting::split_date(start);
    const std::int64_t y = p.year + 1;
    const std::int64_t d = std::min<std::int64_t>(p.day, month_length(y, p.month));
    return from_day_number(day_number(y, p.month, d) - 1);
}

// Ends on the last day of the third quarter after the one containing the start, so every start
// within a quarter shares its end.
std::string micro_acre_end(std::string_view start) {
    const auto p = accounting::split_date(start);
    // Quarters are numbered across years, which carries the year over. August 2026 gives 4 * 2026
    // + 2 + 3 = 8109, that is year 2027, remainder 1, month 6.
    const std::int64_t q = 4 * static_cast<std::int64_t>(p.year) + (static_cast<std::int64_t>(p.month) - 1) / 3 + 3;
    const std::int64_t y = q / 4, m = 3 * (q % 4) + 3;
    return format_date(y, m, month_length(y, m));
}

// Clips the window to the year, both ends included. From 2026-07-01 to 2027-06-30, 2026 gets 184
// of 365 days and 2027 gets 181; a year outside the window gets 0.
std::pair<std::int64_t, std::int64_t> acre_days(std::string_view start, std::string_view end, std::int32_t year) {
    const std::int64_t first = std::max(day_number(start), day_number(year, 1, 1));
    const std::int64_t last = std::min(day_number(end), day_number(year, 12, 31));
    return {last - first + 1 > 0 ? last - first + 1 : 0, is_leap(year) ? 366 : 365};
}

// Reverses the parts between dashes: "2026-07-01" becomes "01/07/2026". Nothing is validated, and
// text without a dash comes back unchanged.
std::string display_date(std::string_view date) {
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    while (true) {
        const auto pos = date.find('-', from);
        parts.push_back(date.substr(from, pos == std::string_view::npos ? std::string_view::npos : pos - from));
        if (pos == std::string_view::npos) break;
        from = pos + 1;
    }
    std::string out;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (!out.empty() || it != parts.rbegin()) out += '/';
        out += *it;
    }
    return out;
}

// Starts from the scale's lines for an income of 0 and swaps three of them for fixed amounts.
// Gives none when the scale has no estimate for the year.
std::optional<std::vector<social_scale::ScaleLine>> forfait_lines(std::int32_t year) {
    if (year < 2026) return std::nullopt;
    auto scale = social_scale::contribution_lines(year, 0);
    if (!scale.estimate) return std::nullopt;
    std::vector<social_scale::ScaleLine> out;
    // The three lines skipped here are those added below; keeping them would count them twice.
    for (auto& l : scale.estimate->lines)
        if (l.key != "retraite_complementaire" && l.key != "csg_crds" && l.key != "formation_professionnelle")
            out.push_back(std::move(l));
    constexpr auto V = social_scale::ScaleLevel::verified;
    out.push_back({"retraite_complementaire", "Retraite complémentaire", 913100, 100400, V, false});
    out.push_back({"csg_crds", "CSG-CRDS", 913100, 88600, V, false});
    out.push_back({"formation_professionnelle", "Formation professionnelle", 4806000, 12000, V, false});
    return out;
}

// A quarter of four contributions, prorated by covered days and rounded to whole euros at both
// steps. A sum of 123456 cents gives 30864, rounded to 30900; for 184 of 365 days, 15576, rounded
// to 15600.
std::int64_t acre_reduction(const std::vector<social_scale::ScaleLine>& lines, std::int64_t covered,
                            std::int64_t days) {
    std::int64_t s = 0;
    for (const auto& l : lines)
        if (l.key == "maladie_maternite" || l.key == "retraite_base" || l.key == "invalidite_deces" ||
            l.key == "allocations_familiales")
            s += l.cents;
    const std::int64_t a = ((s / 4) + 50) / 100 * 100;
    // Full cover needs no proration, and returning here also avoids dividing by zero when both
    // counts are 0.
    if (covered >= days) return a;
    const std::int64_t p = (a * covered) / days;
    return (p + 50) / 100 * 100;
}

}  // namespace zuvi::activity
