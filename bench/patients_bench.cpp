// The patient list and one file through the dispatcher, in process, on a
// store of 10,000 patient files and 50,000 consultation notes.
#include <benchmark/benchmark.h>

#include "bench_support.hpp"

using namespace zuvi;
using benchkit::must;

namespace {

// Realistic names: 60 family names, 40 given names, 25 towns; notes carry
// a few hundred characters of text each.
const char* kFill = R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
INSERT INTO patients (id, first_name, last_name, city, phone, date_of_birth, history_medical)
SELECT printf('%08x-0000-4000-8000-%012x', i, i),
       (SELECT value FROM json_each('["Anne","Paul","Marie","Jean","Luc","Eva","Léo","Inès","Hugo","Chloé","Louis","Emma","Noé","Lina","Tom","Zoé","Jules","Léa","Adam","Rose","Gabriel","Alice","Arthur","Jade","Raphaël","Lou","Nathan","Mila","Victor","Ambre","Sacha","Julia","Axel","Nina","Théo","Sarah","Enzo","Manon","Maël","Clara"]') WHERE key = i % 40),
       (SELECT value FROM json_each('["Martin","Bernard","Thomas","Petit","Robert","Richard","Durand","Dubois","Moreau","Laurent","Simon","Michel","Lefebvre","Leroy","Roux","David","Bertrand","Morel","Fournier","Girard","Bonnet","Dupont","Lambert","Fontaine","Rousseau","Vincent","Muller","Lefevre","Faure","André","Mercier","Blanc","Guérin","Boyer","Garnier","Chevalier","François","Legrand","Gauthier","Garcia","Perrin","Robin","Clément","Morin","Nicolas","Henry","Roussel","Mathieu","Gautier","Masson","Marchand","Duval","Denis","Dumont","Marie","Lemaire","Noël","Meyer","Dufour","Meunier"]') WHERE key = (i * 7) % 60),
       (SELECT value FROM json_each('["Lyon","Paris","Nantes","Lille","Rennes","Nice","Brest","Dijon","Tours","Metz","Caen","Reims","Angers","Nîmes","Pau","Vannes","Annecy","Niort","Agen","Laval","Blois","Albi","Arles","Sète","Vichy"]') WHERE key = i % 25),
       printf('06 %02d %02d %02d %02d', i % 100, (i / 7) % 100, (i / 13) % 100, (i / 17) % 100),
       printf('%04d-%02d-%02d', 1940 + i % 80, 1 + i % 12, 1 + i % 28),
       'Antécédents : ' || substr(hex(randomblob(60)), 1, 120)
FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000)
INSERT INTO consultations (id, patient_id, consultation_date, reason, anamnesis_text, clinical_assessment,
                           treatment_performed, triage_answers)
SELECT printf('%08x-1111-4000-8000-%012x', i, i),
       printf('%08x-0000-4000-8000-%012x', 1 + (i * 7919) % 10000, 1 + (i * 7919) % 10000),
       printf('%04d-%02d-%02d', 2019 + i % 7, 1 + i % 12, 1 + i % 28),
       'Lombalgie',
       substr(hex(randomblob(150)), 1, 300),
       substr(hex(randomblob(100)), 1, 200),
       substr(hex(randomblob(100)), 1, 200),
       '{"douleur":5,"zone":["lombaire"]}'
FROM n;
)sql";

benchkit::OpenPractice& fixture() {
    static benchkit::OpenPractice f("zuvi-patients-bench", [](const Db& db) {
        must(db::execute(db, "BEGIN", {}), "begin");
        // Statements one by one: the helpers prepare only the first.
        std::string_view all(kFill);
        const auto split = all.find("WITH", all.find("INSERT"));
        must(db::execute(db, all.substr(0, split), {}), "patients");
        must(db::execute(db, all.substr(split), {}), "consultations");
        must(db::execute(db, "COMMIT", {}), "commit");
    });
    return f;
}

void run(benchmark::State& s, std::string_view name, const Json& args, std::size_t expected_min) {
    auto& f = fixture();
    std::size_t rows = 0;
    for (auto _ : s) {
        bridge::Reply r = f.call(name, args);
        if (r.kind != bridge::Reply::Kind::Ok) {
            s.SkipWithError("command failed");
            return;
        }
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
    run(s, "patient_get", {{"id", "00001388-0000-4000-8000-000000001388"}}, 1);
}
BENCHMARK(BM_PatientGet)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ConsultationListOfOnePatient(benchmark::State& s) {
    run(s, "consultation_list", {{"patientId", "00001388-0000-4000-8000-000000001388"}}, 1);
}
BENCHMARK(BM_ConsultationListOfOnePatient)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
