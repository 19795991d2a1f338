#pragma once
// Shared by the benchmarks that go through the dispatcher: an open store in
// a fresh temporary folder, filled once by the benchmark, and calls waited
// for as the page waits for its promise.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "bridge.hpp"
#include "vault/store.hpp"

namespace zuvi::benchkit {

class QuietPlatform final : public platform::Platform {
public:
    Result<void, std::string> open_path(const std::filesystem::path&) override { return {}; }
    Result<void, std::string> reveal_path(const std::filesystem::path&) override { return {}; }
    Result<void, std::string> open_url(const std::string&) override { return {}; }
    void emit(const std::string&, const Json&) override {}
};

// Set-up failures end the program: a benchmark of a half-filled store means nothing.
template <class R>
void must(const R& r, const char* what) {
    if (!r.ok()) {
        std::fprintf(stderr, "bench setup failed: %s\n", what);
        std::abort();
    }
}
inline void must(const Result<std::uint64_t, DbError>& r, const char* what) {
    if (!r.ok()) {
        std::fprintf(stderr, "bench setup failed: %s: %s\n", what, db::error_message(r.error()).c_str());
        std::abort();
    }
}

// Reports `bytes` handled per iteration (throughput and a "MiB" counter).
inline void per_byte(benchmark::State& s, std::uint64_t bytes) {
    s.SetBytesProcessed(static_cast<std::int64_t>(bytes) * s.iterations());
    s.counters["MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// A shell command timed beside ours (cp, sync, openssl); a failure skips the benchmark.
inline void shell(benchmark::State& s, const std::string& command) {
    if (std::system(command.c_str()) != 0) s.SkipWithError(("failed: " + command).c_str());
}

// Realistic names: 60 family names, 40 given names, 25 towns; notes carry
// a few hundred characters of text each.
inline constexpr const char* kPracticeFill = R"sql(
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

// 10,000 patient files and 50,000 consultation notes, in one transaction.
inline void fill_practice(const Db& db) {
    must(db::execute(db, "BEGIN", {}), "begin");
    // Statements one by one: the helpers prepare only the first.
    std::string_view all(kPracticeFill);
    const auto split = all.find("WITH", all.find("INSERT"));
    must(db::execute(db, all.substr(0, split), {}), "patients");
    must(db::execute(db, all.substr(split), {}), "consultations");
    must(db::execute(db, "COMMIT", {}), "commit");
}

struct OpenPractice {
    QuietPlatform platform;
    std::filesystem::path dir;
    std::shared_ptr<CoreState> state;
    std::unique_ptr<bridge::Dispatcher> dispatcher;

    // A new store (fast key derivations) in the temporary folder `folder`;
    // `fill` runs once on it under the session lock, as the titulaire.
    OpenPractice(const std::string& folder, const std::function<void(const Db&)>& fill)
        : dir(std::filesystem::temp_directory_path() / folder) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        state = std::make_shared<CoreState>(dir, core::system_clock());
        state->vault.kdf = KdfParams{1024, 1, 1};
        must(core::create_vault(*state, "Bleu-Cobalt-42"), "create");
        must(core::confirm_create(*state), "confirm");
        {
            auto guard = core::lock_session(*state);
            fill(*guard.session()->db);
        }
        dispatcher = std::make_unique<bridge::Dispatcher>(state, platform);
    }
    ~OpenPractice() {
        dispatcher.reset();
        core::lock(*state);
        std::filesystem::remove_all(dir);
    }
    OpenPractice(const OpenPractice&) = delete;
    OpenPractice& operator=(const OpenPractice&) = delete;

    bridge::Reply call(std::string_view name, const Json& args) {
        std::promise<bridge::Reply> p;
        auto f = p.get_future();
        dispatcher->dispatch(name, args, [&p](bridge::Reply r) { p.set_value(std::move(r)); });
        return f.get();
    }
};

}  // namespace zuvi::benchkit
