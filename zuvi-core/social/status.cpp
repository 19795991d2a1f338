/*
 * Puts together the social situation of one year: phase of the activity, ACRE, provisions, and
 * what remains to settle. status reads the year report and the stored settings, picks either the
 * forecast or the recorded figures, and fills one ActivityStatus in steps that build on each
 * other. The effective ACRE dates must be set before classic_acre or micro_acre_notes runs, and
 * the reduction must be known before the definitive amount. Doubtful cases add a warning to the
 * result, while failed reads return an error.
 */
#include "social/status.hpp"

#include <fmt/format.h>

#include "accounting/accounting.hpp"
#include "accounting/report.hpp"
#include "social/activity.hpp"
#include "social/micro_dues.hpp"

namespace zuvi::activity {

namespace {

constexpr std::int64_t kPass = social_scale::kPass;
// Below 75 % of the PASS the ACRE is computed; up to one PASS it is
// degressive by a formula we do not have.
constexpr std::int64_t kAcreFullLimit = 3604501;
// The micro-entrepreneur's ACRE of this rule starts on this day.
constexpr std::string_view kMicroAcreFrom = "2026-07-01";

const char* const kOnlyGranted = "L'ACRE n'est appliquée que lorsqu'elle est accordée.";
const char* const kNoStart =
    "ACRE accordée mais sans date de début : renseignez la date de création ou le début de l'ACRE.";

// Compares calendar years, not elapsed months: a start on 31 December 2026 makes 2026 year1, 2027
// year2 and 2028 established. A year before the start is unknown, as is a missing start.
std::string phase_from_start(const std::optional<std::string>& start, std::int32_t year) {
    if (!start) return "unknown";
    const std::int32_t s = accounting::split_date(*start).year;
    if (year == s) return "year1";
    if (year == s + 1) return "year2";
    if (year >= s + 2) return "established";
    return "unknown";
}

Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Needs acre_end set whenever acre_start is, since it reads both once a start exists. It writes
// the reduction, the covered days and the warnings into st, and leaves the reduction untouched in
// each case where it can't be computed.
void classic_acre(ActivityStatus& st, const std::vector<social_scale::ScaleLine>& lines, std::int64_t revenue, std::string_view today) {
    const std::int32_t y = st.year;
    // These two statuses get this one warning and skip the rest, including the notice about an
    // ended ACRE.
    if (st.acre_status == "deposee" || st.acre_status == "a_verifier") {
        st.warnings.push_back(kOnlyGranted);
        return;
    }
    if (st.acre_status != "accordee") return;
    if (!st.acre_start) {
        st.warnings.push_back(kNoStart);
    } else {
        const auto [covered, days] = acre_days(*st.acre_start, *st.acre_end, y);
        // Recorded before the income tests, so the covered days are shown even when the income
        // rules out a reduction.
        st.acre_covered_days = covered;
        if (covered == 0) {
            st.warnings.push_back(fmt::format("L'ACRE ne couvre aucun jour de {} (du {} au {}) : aucune réduction.", y,
                                              display_date(*st.acre_start), display_date(*st.acre_end)));
        } else if (revenue >= kPass) {
            st.warnings.push_back(
                "Revenu professionnel égal ou supérieur à 1 PASS (48 060 €) : l'ACRE ne s'applique pas.");
        } else if (revenue >= kAcreFullLimit) {
            // Reached from 3604501 to 4805999 cents. Three quarters of kPass is 3604500, and an
            // income of exactly that amount still gets the reduction below.
            st.warnings.push_back(
                "Revenu entre 75 % et 100 % du PASS (36 045 € à 48 060 €) : l'exonération ACRE est dégressive, mais "
                "sa formule n'est pas publiée sur les pages consultées. Elle n'est pas calculée : les cotisations "
                "affichées sont sans ACRE.");
        } else {
            st.acre_reduction_cents = acre_reduction(lines, covered, days);
            if (covered < days)
                st.warnings.push_back(fmt::format(
                    "L'ACRE ne couvre que {} jours sur {} en {} : la réduction est proratisée au nombre de jours, "
                    "hypothèse non confirmée par l'URSSAF.",
                    covered, days, y));
            st.warnings.push_back(
                "ACRE : un quart des cotisations maladie-maternité, retraite de base, invalidité-décès et allocations "
                "familiales. Les indemnités journalières, la retraite complémentaire, la CSG-CRDS et la formation ne "
                "sont pas exonérées. Les provisions du forfait ne sont pas réduites : leur réduction n'est pas "
                "sourcée.");
            // A reduction that comes out at 0 does not count as applied.
            st.acre_applied = st.acre_reduction_cents > 0;
        }
    }
    // Stands apart from the branches above because an end date can be stored without a start. An
    // ACRE ending today has not ended yet.
    if (st.acre_end && std::string_view(*st.acre_end) < today)
        st.warnings.push_back(fmt::format(
            "L'ACRE s'est terminée le {} : les cotisations des mois suivants sont sans exonération.",
            display_date(*st.acre_end)));
}

// Adds explanations and no amount: the micro reduction itself comes from micro_acre_year.
void micro_acre_notes(ActivityStatus& st, const std::optional<std::string>& acre_end_set) {
    if (st.acre_status == "deposee" || st.acre_status == "a_verifier") {
        st.warnings.push_back(kOnlyGranted);
        return;
    }
    if (st.acre_status != "accordee") return;
    if (!st.acre_start) {
        st.warnings.push_back(kNoStart);
    } else if (std::string_view(*st.acre_start) < kMicroAcreFrom) {
        st.warnings.push_back(fmt::format(
            "ACRE du micro-entrepreneur avant le {} : la règle applicable à cette période n'est pas vérifiée, aucune "
            "réduction n'est calculée.",
            display_date(kMicroAcreFrom)));
    } else {
        // Takes the stored end rather than st.acre_end, which may already hold the default of the
        // classic regime; without a stored end the micro rule computes its own.
        const std::string end = acre_end_set ? *acre_end_set : micro_acre_end(*st.acre_start);
        st.warnings.push_back(fmt::format(
            "ACRE du micro-entrepreneur : taux minoré à 75 % du taux normal du {} au {} (la formation "
            "professionnelle n'est pas réduite).",
            display_date(*st.acre_start), display_date(end)));
    }
}

}  // namespace

DomainResult<ActivityStatus> status(const Db& db, std::int32_t year, std::string_view today) {
    auto built = accounting::build_report(db, year, today);
    if (!built) return err(std::move(built).error());
    const accounting::AccountingReport& report = built.value();
    auto loaded = load(db);
    if (!loaded) return err(std::move(loaded).error());
    const ActivitySettings& set = loaded.value();

    ActivityStatus st;
    st.year = year;
    st.start = set.start;
    st.phase_auto = phase_from_start(set.start, year);
    st.phase_override = set.phase;
    // A phase set by hand wins over the computed one, and both are kept so that they can be shown
    // side by side.
    st.phase = set.phase ? *set.phase : st.phase_auto;
    st.acre_status = set.acre_status;
    st.schedule_source = set.schedule;
    st.acre_start_set = set.acre_start;
    st.acre_end_set = set.acre_end;
    st.payday = set.payday;
    st.quarterly = set.quarterly;
    st.paid_cents = report.social_paid_cents;
    st.applicable = report.social_regime == "classique";
    st.micro = report.social_regime == "micro_social";

    if (set.start) {
        st.no_payment_until = no_payment_until(*set.start);
        // Counted from the end of the period without payment, not from the start.
        st.first_payment = first_payment(*st.no_payment_until, set.payday, set.quarterly);
    }

    // Tests the effective phase, so a phase set by hand can bring the forfait in or take it out.
    // If forfait_lines has none for the year, the total gains nothing and the forfait can't serve
    // as a provision.
    if (st.applicable && (st.phase == "year1" || st.phase == "year2")) {
        if (auto lines = forfait_lines(year)) st.forfait_lines = std::move(*lines);
        for (const auto& l : st.forfait_lines) st.forfait_cents += l.cents;
    }

    st.provisions_source = "aucune";
    if (st.applicable) {
        const std::int64_t called =
            report.social_provision_cents + report.social_unspecified_cents + report.social_scheduled_remaining_cents;
        // With an official schedule the forfait is not a fallback, so an empty one leaves the
        // source at "aucune"; this warning tells the user why.
        if (set.schedule == "officiel" && called == 0)
            st.warnings.push_back(
                "Échéancier officiel annoncé mais aucun appel saisi : saisissez les échéances de votre échéancier "
                "URSSAF dans « Appels réguliers » ou « Paiements ». Tant qu'il est vide, le forfait n'est pas "
                "utilisé.");
        if (st.phase == "year1")
            st.warnings.push_back(
                "Proratisation de la première année non validée : le forfait est affiché en année pleine, l'URSSAF "
                "peut l'appeler au prorata de votre date de début (la formation professionnelle ne l'est pas).");
        else if (st.phase == "unknown" && !set.start)
            st.warnings.push_back("Date de création non renseignée : la situation (année 1, année 2, établie) est "
                                  "inconnue.");
        // Amounts actually called, even a single cent, replace the forfait instead of adding to
        // it: 50000 called against a forfait of 120000 gives provisions of 50000.
        if (called >= 1) {
            st.provisions_source = "appelees";
            st.provisions_cents = called;
        } else if (set.schedule == "auto" && st.forfait_cents > 0) {
            st.provisions_source = "forfait";
            st.provisions_cents = st.forfait_cents;
        }
    }

    const bool forecast = report.social_forecast_gross_cents.has_value();
    const bool micro_base = report.social_assiette_kind == "micro_bnc_34";
    std::int64_t revenue = 0;
    // Points into the report held by `built`, which lives until this function returns, so the
    // lines are not copied.
    const std::vector<social_scale::ScaleLine>* lines = nullptr;
    // A forecast takes the place of the recorded year as a whole: amount, income and lines must
    // come from the same set, or the ACRE would be computed on lines that do not match the income
    // tested.
    if (forecast) {
        st.definitive_before_acre_cents = report.social_forecast_cents;
        st.definitive_source = "previsionnel";
        // The income compared with the ACRE limits is the assiette when the report uses the
        // micro_bnc_34 base, and the gross figure otherwise; the recorded branch makes the same
        // choice.
        revenue = micro_base ? report.social_forecast_assiette_cents : *report.social_forecast_gross_cents;
        lines = &report.social_forecast_lines;
    } else {
        st.definitive_before_acre_cents = report.social_cents;
        st.definitive_source = "constate";
        revenue = micro_base ? report.social_assiette_cents : report.social_gross_cents;
        lines = &report.social_lines;
    }

    // Stored ACRE dates come first. Without a stored start the start of the activity serves, and
    // without a stored end the default is derived from whichever start was kept. If there is
    // neither start nor stored end, both stay empty.
    st.acre_start = set.acre_start ? set.acre_start : set.start;
    st.acre_end = set.acre_end ? set.acre_end
                               : (st.acre_start ? std::optional<std::string>(default_acre_end(*st.acre_start))
                                                : std::nullopt);

    if (st.applicable) classic_acre(st, *lines, revenue, today);
    if (st.micro) {
        auto reduction = accounting::micro_acre_year(db, year);
        if (!reduction) return err(std::move(reduction).error());
        // Kept in its own field; the subtraction below uses acre_reduction_cents, which
        // classic_acre fills.
        st.micro_acre_reduction_cents = reduction.value();
        st.micro_acre_applied = reduction.value() > 0;
        micro_acre_notes(st, set.acre_end);
    }

    st.definitive_cents = st.definitive_before_acre_cents - st.acre_reduction_cents;
    // Positive when more is due than was provisioned, negative when too much was. With 500000
    // before ACRE, a reduction of 60000 and provisions of 300000, the definitive amount is 440000
    // and 140000 remains. Without a source of provisions it stays empty rather than showing the
    // whole amount as a balance.
    if (st.provisions_source != "aucune") st.regularisation_cents = st.definitive_cents - st.provisions_cents;
    return st;
}

// Missing dates, phase override and balance are written as null, so every key is present in each
// answer and a reader can tell an unknown balance from a balance of 0.
Json to_json(const ActivityStatus& s) {
    Json o = Json::object();
    o["applicable"] = s.applicable;
    o["year"] = s.year;
    o["start"] = opt(s.start);
    o["phase"] = s.phase;
    o["phase_auto"] = s.phase_auto;
    o["phase_override"] = opt(s.phase_override);
    o["acre_status"] = s.acre_status;
    o["micro"] = s.micro;
    o["micro_acre_applied"] = s.micro_acre_applied;
    o["micro_acre_reduction_cents"] = s.micro_acre_reduction_cents;
    o["schedule_source"] = s.schedule_source;
    o["acre_start_set"] = opt(s.acre_start_set);
    o["acre_end_set"] = opt(s.acre_end_set);
    o["acre_start"] = opt(s.acre_start);
    o["acre_end"] = opt(s.acre_end);
    o["acre_applied"] = s.acre_applied;
    o["acre_reduction_cents"] = s.acre_reduction_cents;
    o["acre_covered_days"] = s.acre_covered_days;
    o["definitive_before_acre_cents"] = s.definitive_before_acre_cents;
    o["payday"] = s.payday;
    o["quarterly"] = s.quarterly;
    o["no_payment_until"] = opt(s.no_payment_until);
    o["first_payment"] = opt(s.first_payment);
    o["forfait_lines"] = social_scale::to_json(s.forfait_lines);
    o["forfait_cents"] = s.forfait_cents;
    o["provisions_cents"] = s.provisions_cents;
    o["provisions_source"] = s.provisions_source;
    o["definitive_cents"] = s.definitive_cents;
    o["definitive_source"] = s.definitive_source;
    o["regularisation_cents"] = s.regularisation_cents ? Json(*s.regularisation_cents) : Json(nullptr);
    o["paid_cents"] = s.paid_cents;
    o["warnings"] = s.warnings;
    return o;
}

}  // namespace zuvi::activity
