/*
 * Computes the meal and kilometre deductions and keeps a year's car in step with its row in
 * expenses. vehicle_set works out the allowance first, then writes vehicle_years and the expense
 * inside one savepoint; the expense is found again by practitioner and vehicle_year. vehicle_get
 * does not read that stored amount but computes the allowance afresh from cv, km and electric.
 * Setting and clearing both finish with vehicle_get, so their answer reflects the rows as they
 * stand after the writes.
 */
#include "accounting/deductions.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "accounting/entries.hpp"
#include "db/data.hpp"
#include "db/ids.hpp"

namespace zuvi::deductions {

namespace {

// There is no upper year: the two amounts below apply to 2026 and to every later year.
constexpr std::int32_t kMealScaleFrom = 2026;
constexpr std::int64_t kHomeMealCents = 550;
constexpr std::int64_t kMealCapCents = 2140;

// Both ends are included. Widening the range applies the same table to the added years, as
// kKmScale has no year of its own.
constexpr std::int32_t kKmScaleFrom = 2023;
constexpr std::int32_t kKmScaleTo = 2026;

// A rate times km gives tenths of a cent, which is why km_allowance passes the product through
// tenths_to_cents; fixed_mid is in whole euros and is multiplied by 100 instead.
struct KmRow {
    std::int64_t rate_low;    // thousandths of a euro per km, up to 5000 km
    std::int64_t rate_mid;    // from 5001 to 20000 km
    std::int64_t fixed_mid;   // euros, from 5001 to 20000 km
    std::int64_t rate_high;   // above 20000 km
};
// 3 CV or less, 4, 5, 6, 7 CV or more.
constexpr std::array<KmRow, 5> kKmScale = {{
    {529, 316, 1065, 370},
    {606, 340, 1330, 407},
    {636, 357, 1395, 427},
    {665, 374, 1457, 447},
    {697, 394, 1515, 470},
}};

// Half up to the cent, for the non-negative values met here.
std::int64_t tenths_to_cents(std::int64_t tenths) { return (tenths + 5) / 10; }

// Reads the column aliased "s" from the first row; no row, or a value that is not an integer,
// counts as 0.
std::int64_t sum_of(const std::vector<Row>& rows) {
    std::int64_t s = 0;
    if (!rows.empty() && accounting::read_integer(rows.front(), "s", s)) return s;
    return 0;
}

}  // namespace

// With a price of 1500 and 3 meals the result is (1500 - 550) * 3 = 2850. A price of 550 or less
// succeeds with 0, and check_expense turns that 0 into an error.
DomainResult<std::int64_t> meal_deduction(std::int32_t year, std::int64_t price_cents, std::int64_t meals) {
    if (year < kMealScaleFrom) return err(DomainError::invalid(kMealScaleUnknown));
    if (meals < 1 || meals > 100) return err(data::field_error("Nombre de repas", "entre 1 et 100"));
    // The cap comes before the subtraction, so a price of 3000 gives 2140 - 550 = 1590 per meal;
    // the outer max keeps a cheap meal from giving a negative deduction.
    const std::int64_t per_meal = std::max<std::int64_t>(0, std::min(price_cents, kMealCapCents) - kHomeMealCents);
    return per_meal * meals;
}

bool scale_known(std::int32_t year) { return year >= kKmScaleFrom && year <= kKmScaleTo; }

DomainResult<std::int64_t> km_allowance(std::int32_t year, std::int64_t cv, std::int64_t km, bool electric) {
    if (!scale_known(year)) return err(DomainError::invalid(kKmScaleUnknown));
    if (cv < 1 || cv > 50) return err(data::field_error("Puissance fiscale", "entre 1 et 50 CV"));
    if (km < 1 || km > 200000) return err(data::field_error("Kilomètres", "entre 1 et 200 000"));
    // The clamp maps 1 and 2 CV to the first row and 8 to 50 CV to the last, so the index stays
    // within 0 to 4.
    const KmRow& row = kKmScale[static_cast<std::size_t>(std::clamp<std::int64_t>(cv, 3, 7) - 3)];
    std::int64_t cents = 0;
    // One band applies to the whole distance, not slice by slice. For 4 CV and 10000 km: 10000 *
    // 340 tenths make 340000 cents, plus 1330 * 100, in total 473000.
    if (km <= 5000)
        cents = tenths_to_cents(km * row.rate_low);
    else if (km <= 20000)
        cents = tenths_to_cents(km * row.rate_mid) + row.fixed_mid * 100;
    else
        cents = tenths_to_cents(km * row.rate_high);
    // Adds 20 percent to the cents already rounded: times 12 gives tenths of a cent, so 473000
    // becomes 567600. Rounding happens twice, and merging the steps could shift a result by a
    // cent.
    if (electric) cents = tenths_to_cents(cents * 12);
    return cents;
}

Json to_json(const VehicleYear& v) {
    Json j = Json::object();
    j["year"] = v.year;
    j["cv"] = accounting::opt_json(v.cv);
    j["electric"] = v.electric;
    j["km"] = accounting::opt_json(v.km);
    j["allowance_cents"] = accounting::opt_json(v.allowance_cents);
    j["scale_known"] = v.scale_known;
    j["other_vehicle_cents"] = v.other_vehicle_cents;
    return j;
}

DomainResult<VehicleYear> vehicle_get(const Db& db, std::int32_t year) {
    ZUVI_TRY(accounting::require_rights(db));
    const std::string me = db::acting_practitioner(db);
    VehicleYear v;
    v.year = year;
    v.scale_known = scale_known(year);
    auto rows = db::query(db, "SELECT cv, electric, km FROM vehicle_years WHERE practitioner_id = ?1 AND year = ?2",
                          {Json(me), Json(year)});
    if (!rows) return err(domain::from_db_error(rows.error()));
    if (!rows->empty()) {
        const Row& row = rows->front();
        // n is reused for three columns and read_integer leaves it alone on failure, so electric
        // must test the return value before n; otherwise it could pick up the km.
        std::int64_t n = 0;
        if (accounting::read_integer(row, "cv", n)) v.cv = n;
        if (accounting::read_integer(row, "km", n)) v.km = n;
        v.electric = accounting::read_integer(row, "electric", n) && n != 0;
        // With cv or km missing, or a year outside the scale, the allowance stays empty without an
        // error. Stored values that km_allowance refuses make the whole call fail.
        if (v.cv && v.km && v.scale_known) {
            auto a = km_allowance(year, *v.cv, *v.km, v.electric);
            if (!a) return err(std::move(a).error());
            v.allowance_cents = a.value();
        }
    }
    // SUM over no rows is NULL, hence the COALESCE. The generated expense has the category
    // "vehicule_bareme", so it is not counted here.
    auto other = db::query(db,
                           "SELECT COALESCE(SUM(amount_cents), 0) AS s FROM expenses WHERE practitioner_id = ?1 AND "
                           "category = 'deplacement' AND kind = 'charge' AND expense_date >= ?2 AND expense_date <= ?3",
                           {Json(me), Json(accounting::first_day(year)), Json(accounting::last_day(year))});
    if (!other) return err(domain::from_db_error(other.error()));
    v.other_vehicle_cents = sum_of(other.value());
    return v;
}

DomainResult<VehicleYear> vehicle_set(const Db& db, std::int32_t year, std::int64_t cv, bool electric,
                                      std::int64_t km, std::string_view today) {
    ZUVI_TRY(accounting::require_rights(db));
    // Computed ahead of the savepoint: a bad year, cv or km returns before anything is written.
    auto allowance = km_allowance(year, cv, km, electric);
    if (!allowance) return err(std::move(allowance).error());
    const std::string me = db::acting_practitioner(db);
    const std::string label =
        fmt::format("Indemnités kilométriques {} ({} km, {} CV{})", year, km, cv, electric ? ", électrique" : "");
    const std::string this_year = fmt::format("{}-", year);
    // The expense must fall within its own year: saving 2024 on 2025-03-02 dates it 2024-12-31,
    // while saving 2025 that day keeps 2025-03-02.
    const std::string date =
        today.substr(0, this_year.size()) == this_year ? std::string(today) : accounting::last_day(year);
    return domain::in_savepoint<VehicleYear>(db, [&]() -> DomainResult<VehicleYear> {
        // The upsert relies on a unique key over (practitioner_id, year); saving the same year
        // again overwrites the car.
        auto car = db::execute(db,
                               "INSERT INTO vehicle_years (practitioner_id, year, cv, electric, km) VALUES (?1, ?2, ?3, "
                               "?4, ?5) ON CONFLICT (practitioner_id, year) DO UPDATE SET cv = ?3, electric = ?4, km = "
                               "?5, updated_at = clock_now()",
                               {Json(me), Json(year), Json(cv), Json(electric ? 1 : 0), Json(km)});
        if (!car) return err(domain::from_db_error(car.error()));
        // Update first, insert only when no row matched: a second save keeps the expense's id and
        // adds no duplicate.
        auto changed = db::execute(db,
                                   "UPDATE expenses SET amount_cents = ?1, label = ?2, expense_date = ?3 WHERE "
                                   "practitioner_id = ?4 AND vehicle_year = ?5",
                                   {Json(allowance.value()), Json(label), Json(date), Json(me), Json(year)});
        if (!changed) return err(domain::from_db_error(changed.error()));
        if (changed.value() == 0) {
            auto added = db::execute(db,
                                     "INSERT INTO expenses (id, expense_date, label, category, amount_cents, "
                                     "payment_method, kind, practitioner_id, vehicle_year) VALUES (?1, ?2, ?3, "
                                     "'vehicule_bareme', ?4, 'autre', 'charge', ?5, ?6)",
                                     {Json(ids::new_id()), Json(date), Json(label), Json(allowance.value()), Json(me),
                                      Json(year)});
            if (!added) return err(domain::from_db_error(added.error()));
        }
        // Runs inside the savepoint so that it sees the rows just written.
        return vehicle_get(db, year);
    });
}

DomainResult<VehicleYear> vehicle_clear(const Db& db, std::int32_t year) {
    ZUVI_TRY(accounting::require_rights(db));
    const std::vector<Json> params{Json(db::acting_practitioner(db)), Json(year)};
    // Deleting zero rows is no error, so clearing a year without a car simply answers empty
    // values.
    return domain::in_savepoint<VehicleYear>(db, [&]() -> DomainResult<VehicleYear> {
        auto expense = db::execute(db, "DELETE FROM expenses WHERE practitioner_id = ?1 AND vehicle_year = ?2", params);
        if (!expense) return err(domain::from_db_error(expense.error()));
        auto car = db::execute(db, "DELETE FROM vehicle_years WHERE practitioner_id = ?1 AND year = ?2", params);
        if (!car) return err(domain::from_db_error(car.error()));
        return vehicle_get(db, year);
    });
}

}  // namespace zuvi::deductions
