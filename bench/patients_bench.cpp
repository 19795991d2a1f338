// The patient list and one file through the dispatcher, in process, on a
// store of 10,000 patient files and 50,000 consultation notes.
#include <benchmark/benchmark.h>

#include "bench_support.hpp"

using namespace zuvi;
using benchkit::must;

namespace {

// One store for all benchmarks here, built on first use. They only read from it, so their order
// does not matter.
benchkit::OpenPractice& fixture() {
    static benchkit::OpenPractice f("zuvi-patients-bench", benchkit::fill_practice);
    return f;
}

// Times one command and checks its size afterwards, so that a fast but empty answer is not taken
// for a good result. A refused command marks the benchmark as failed and leaves the loop at once.
void run(benchmark::State& s, std::string_view name, const Json& args, std::size_t expected_min) {
    auto& f = fixture();
    std::size_t rows = 0;
    for (auto _ : s) {
        bridge::Reply r = f.call(name, args);
        if (r.kind != bridge::Reply::Kind::Ok) {
            s.SkipWithError("command failed");
            return;
        }
        // A reply that is not an array, such as a single file, counts as one row. Each iteration
        // overwrites the count, so the check and the counter below use the last reply.
        rows = r.value.is_array() ? r.value.size() : 1;
    }
    if (rows < expected_min) s.SkipWithError("fewer rows than expected");
    s.counters["rows"] = static_cast<double>(rows);
}

void BM_PatientListSearchOneWord(benchmark::State& s) { run(s, "patient_list", {{"query", "martin"}}, 100); }
BENCHMARK(BM_PatientListSearchOneWord)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PatientListRecent(benchmark::State& s) { run(s, "patient_list", {{"recent", true}}, 500); }
BENCHMARK(BM_PatientListRecent)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PatientListAlphabetical(benchmark::State& s) { run(s, "patient_list", Json::object(), 500); }
BENCHMARK(BM_PatientListAlphabetical)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PatientGet(benchmark::State& s) {
    // The id holds the number in hexadecimal: 1388 is 5000, a file in the middle of the 10,000.
    run(s, "patient_get", {{"id", "00001388-0000-4000-8000-000000001388"}}, 1);
}
BENCHMARK(BM_PatientGet)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ConsultationListOfOnePatient(benchmark::State& s) {
    // The same patient as in BM_PatientGet; the minimum of 1 makes an empty list of notes fail.
    run(s, "consultation_list", {{"patientId", "00001388-0000-4000-8000-000000001388"}}, 1);
}
BENCHMARK(BM_ConsultationListOfOnePatient)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
