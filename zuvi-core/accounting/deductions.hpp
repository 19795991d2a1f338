#pragma once
// The two flat-rate deductions: the deductible part of meals taken alone,
// and the kilometre allowance of a private car, kept as one generated
// expense per practitioner and year. Functions taking a Db run under the
// session lock their caller holds; nothing is journaled.
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json.hpp"
#include "db/db.hpp"

namespace zuvi::deductions {

inline constexpr const char* kMealScaleUnknown =
    "Le barème des repas n'est connu que depuis 2026 : pour une année antérieure, saisissez la part déductible en "
    "« Autres frais ».";
inline constexpr const char* kKmScaleUnknown = "Le barème kilométrique n'est connu que de 2023 à 2026.";

// The deductible total of `meals` meals at `price_cents` each: the part of
// each price above a meal at home (550), the price capped at 2140.
[[nodiscard]] DomainResult<std::int64_t> meal_deduction(std::int32_t year, std::int64_t price_cents,
                                                        std::int64_t meals);

// The allowance in cents from the scale of 2023 to 2026. Pure.
[[nodiscard]] DomainResult<std::int64_t> km_allowance(std::int32_t year, std::int64_t cv, std::int64_t km,
                                                      bool electric);
bool scale_known(std::int32_t year);

struct VehicleYear {
    std::int32_t year = 0;
    std::optional<std::int64_t> cv;
    bool electric = false;
    std::optional<std::int64_t> km;
    std::optional<std::int64_t> allowance_cents;
    bool scale_known = false;
    std::int64_t other_vehicle_cents = 0;  // the year's "deplacement" charges
};

Json to_json(const VehicleYear& v);

// The acting practitioner's vehicle data of a year; a year without data
// answers empty values, not an error.
[[nodiscard]] DomainResult<VehicleYear> vehicle_get(const Db& db, std::int32_t year);
// Stores the car of the year and its generated expense, in one transaction;
// every check comes before the first write.
[[nodiscard]] DomainResult<VehicleYear> vehicle_set(const Db& db, std::int32_t year, std::int64_t cv, bool electric,
                                                    std::int64_t km, std::string_view today);
// Removes the year's car and its generated expense together.
[[nodiscard]] DomainResult<VehicleYear> vehicle_clear(const Db& db, std::int32_t year);

}  // namespace zuvi::deductions
