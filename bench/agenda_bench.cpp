// One month of the agenda through the dispatcher, in process, on a store of
// 5,000 appointments spread over a year (about 420 a month), most of them
// linked to one of 1,000 patient files; and, on the large practice, the
// commands the page sends at every change of screen (the acting
// practitioner, the menu's badge of reminders and follow-ups) and the
// patients screen's first list.
#include <benchmark/benchmark.h>

#include "bench_support.hpp"
#include "large_practice.hpp"

using namespace zuvi;
using benchkit::must;

namespace {

const char* kPatients = R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
INSERT INTO patients (id, first_name, last_name, city)
SELECT printf('%08x-0000-4000-8000-%012x', i, i), 'Prénom ' || i, 'Nom ' || i, 'Lyon' FROM n
)sql";
// 2026, every day from 08:00 to 18:45 in quarter hours; every tenth
// appointment without a patient; reasons and notes on some.
const char* kAppointments = R"sql(
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4999)
INSERT INTO appointments (id, patient_id, who, date, start_time, duration_min, reason, note, status, type_id)
SELECT printf('%08x-2222-4000-8000-%012x', i, i),
       CASE WHEN i % 10 = 0 THEN NULL ELSE printf('%08x-0000-4000-8000-%012x', 1 + i % 1000, 1 + i % 1000) END,
       'Patient ' || (1 + i % 1000),
       date('2026-01-01', '+' || (i * 7 % 365) || ' days'),
       printf('%02d:%02d', 8 + (i * 7 % 44) / 4, (i * 7 % 4) * 15),
       CASE i % 3 WHEN 0 THEN 30 WHEN 1 THEN 45 ELSE 60 END,
       CASE WHEN i % 2 = 0 THEN 'Lombalgie' END,
       CASE WHEN i % 5 = 0 THEN 'Apporter les radios du genou et le courrier du médecin' END,
       CASE WHEN i % 17 = 0 THEN 'cancelled' WHEN i % 4 = 0 THEN 'done' ELSE 'planned' END,
       (SELECT id FROM appointment_types WHERE duration_min = CASE i % 3 WHEN 0 THEN 30 WHEN 1 THEN 45 ELSE 60 END)
FROM n
)sql";

void BM_AppointmentListMonth(benchmark::State& s) {
    static benchkit::OpenPractice f("zuvi-agenda-bench", [](const Db& db) {
        must(db::execute(db, kPatients, {}), "patients");
        must(db::execute(db, kAppointments, {}), "appointments");
    });
    const Json month = {{"from", "2026-03-01"}, {"to", "2026-03-31"}};
    std::size_t rows = 0;
    for (auto _ : s) {
        bridge::Reply r = f.call("appointment_list", month);
        if (r.kind != bridge::Reply::Kind::Ok) {
            s.SkipWithError("command failed");
            return;
        }
        rows = r.value.size();
    }
    if (rows < 300) s.SkipWithError("fewer rows than expected");
    s.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_AppointmentListMonth)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LargePractice(benchmark::State& s, const char* command, const Json& args) {
    static benchkit::OpenPractice f("zuvi-agenda-bench-large", [](const Db& db) {
        benchkit::fill_large_practice(db, benchkit::large::local_today());
    });
    std::size_t rows = 0;
    for (auto _ : s) {
        bridge::Reply r = f.call(command, args);
        if (r.kind != bridge::Reply::Kind::Ok) {
            s.SkipWithError("command failed");
            return;
        }
        rows = r.value.is_array() ? r.value.size() : 1;
    }
    s.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK_CAPTURE(BM_LargePractice, followups_due, "followups_due", Json::object())
    ->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LargePractice, reminder_due, "reminder_due", Json::object())
    ->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LargePractice, reminder_settings_get, "reminder_settings_get", Json::object())
    ->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LargePractice, practitioner_state, "practitioner_state", Json::object())
    ->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LargePractice, patient_list_recent, "patient_list", Json{{"recent", true}})
    ->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
