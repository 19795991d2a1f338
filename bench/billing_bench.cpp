// Invoicing in process: issuing 10,000 invoices in a row (the cost of one
// issue must not grow with the series), and the invoice list of 1,000 rows
// through the dispatcher on a store of 20,000 invoices.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "billing/issue.hpp"
#include "bridge.hpp"
#include "vault/store.hpp"

using namespace zuvi;
namespace fs = std::filesystem;

namespace {

class QuietPlatform final : public platform::Platform {
public:
    Result<void, std::string> open_path(const fs::path&) override { return {}; }
    Result<void, std::string> reveal_path(const fs::path&) override { return {}; }
    Result<void, std::string> open_url(const std::string&) override { return {}; }
    void emit(const std::string&, const Json&) override {}
};

void must(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "bench setup failed: %s\n", what);
        std::abort();
    }
}

// 10,000 invoices of the titulaire over two years and as many of another
// practitioner, interleaved by date as in a shared practice.
const char* kFill = R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000)
INSERT INTO invoices (id, practitioner_id, year, seq, invoice_number, patient_name, patient_address, issue_date,
                      service_date, act_label, amount_cents, payment_method, notes)
SELECT printf('%08x-2222-4000-8000-%012x', i, i),
       CASE WHEN i % 2 = 0 THEN '00000000-0000-4000-a000-000000000001' ELSE '11111111-1111-4111-8111-111111111111' END,
       2024 + (i / 2) / 5000,
       1 + (i / 2) % 5000,
       printf('%04d-%s%06d', 2024 + (i / 2) / 5000, CASE WHEN i % 2 = 0 THEN '' ELSE 'AB-' END, 1 + (i / 2) % 5000),
       'Patient ' || i, '3 rue Neuve, 69001 Lyon',
       date(printf('%04d-01-01', 2024 + (i / 2) / 5000), '+' || (((i / 2) % 5000) * 365 / 5000) || ' days'),
       date(printf('%04d-01-01', 2024 + (i / 2) / 5000), '+' || (((i / 2) % 5000) * 365 / 5000) || ' days'),
       'Consultation ostéopathique', 6000, 'cheque', CASE WHEN i % 7 = 0 THEN 'Réglé en deux fois' END
FROM n;
)sql";

struct Store {
    QuietPlatform platform;
    fs::path dir;
    std::shared_ptr<CoreState> state;
    std::unique_ptr<bridge::Dispatcher> dispatcher;

    explicit Store(const char* name) {
        dir = fs::temp_directory_path() / name;
        fs::remove_all(dir);
        fs::create_directories(dir);
        state = std::make_shared<CoreState>(dir, core::system_clock());
        state->vault.kdf = KdfParams{1024, 1, 1};
        must(core::create_vault(*state, "Bleu-Cobalt-42").ok(), "create");
        must(core::confirm_create(*state).ok(), "confirm");
        dispatcher = std::make_unique<bridge::Dispatcher>(state, platform);
        must(call("billing_profile_set", {{"input", {{"practitioner_name", "Durand"}}}}).kind == bridge::Reply::Kind::Ok,
             "profile");
    }
    ~Store() {
        dispatcher.reset();
        core::lock(*state);
        fs::remove_all(dir);
    }

    void fill(const char* sql) {
        auto guard = core::lock_session(*state);
        must(db::execute(*guard.session()->db, sql, {}).ok(), "fill");
    }

    bridge::Reply call(std::string_view name, const Json& args) {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        bridge::Reply out;
        dispatcher->dispatch(name, args, [&](bridge::Reply r) {
            std::lock_guard lk(m);
            out = std::move(r);
            done = true;
            cv.notify_one();
        });
        std::unique_lock lk(m);
        cv.wait(lk, [&] { return done; });
        return out;
    }

    std::string patient() {
        auto r = call("patient_create", {{"input", {{"first_name", "Anne"}, {"last_name", "Martin"}, {"city", "Lyon"}}}});
        must(r.kind == bridge::Reply::Kind::Ok, "patient");
        return r.value["id"];
    }
};

double median_us(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

std::chrono::duration<double, std::micro> thread_cpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// One run of 10,000 issues in a row, each under the session lock as its
// command would take it; the counters compare the first and the last
// thousand, in elapsed time (which includes the two commits' flushes to
// disk) and in processor time of this thread (which does not). The series'
// next place and the clock check are index reads, so each pair should be
// alike.
void BM_IssueTenThousandInARow(benchmark::State& s) {
    for (auto _ : s) {
        Store store("zuvi-billing-bench-issue");
        InvoiceInput in{store.patient(), std::nullopt, "2020-01-02", "Consultation", "60", "cheque", std::nullopt,
                        std::nullopt};
        const std::string today = core::today(*store.state);
        constexpr int kCount = 10'000;
        std::vector<double> wall, cpu;
        wall.reserve(kCount);
        cpu.reserve(kCount);
        for (int i = 0; i < kCount; ++i) {
            const auto w0 = std::chrono::steady_clock::now();
            const auto c0 = thread_cpu();
            auto guard = core::lock_session(*store.state);
            auto issued = billing::issue_invoice(*guard.session()->db, in, today);
            cpu.push_back((thread_cpu() - c0).count());
            wall.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - w0).count());
            if (!issued.ok()) {
                s.SkipWithError("issue failed");
                return;
            }
        }
        auto first = [](const std::vector<double>& v) { return median_us({v.begin(), v.begin() + 1000}); };
        auto last = [](const std::vector<double>& v) { return median_us({v.end() - 1000, v.end()}); };
        s.counters["first_1000_median_us"] = first(wall);
        s.counters["last_1000_median_us"] = last(wall);
        s.counters["first_1000_cpu_median_us"] = first(cpu);
        s.counters["last_1000_cpu_median_us"] = last(cpu);
        // Every thousand's processor median: the journal keeps its newest
        // 5,000 rows, so from the 5,001st issue on each one also prunes a row.
        for (int k = 0; k < 10; ++k)
            s.counters[fmt::format("cpu_median_us_{:02}", k + 1)] =
                median_us({cpu.begin() + k * 1000, cpu.begin() + (k + 1) * 1000});
    }
}
BENCHMARK(BM_IssueTenThousandInARow)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

Store& list_store() {
    static Store store("zuvi-billing-bench-list");
    static const bool filled = (store.fill(kFill), true);
    (void)filled;
    return store;
}

void BM_InvoiceList(benchmark::State& s) {
    auto& store = list_store();
    std::size_t rows = 0;
    for (auto _ : s) {
        bridge::Reply r = store.call("invoice_list", Json::object());
        if (r.kind != bridge::Reply::Kind::Ok) {
            s.SkipWithError("invoice_list failed");
            return;
        }
        rows = r.value.size();
    }
    if (rows != 1000) s.SkipWithError("not 1000 rows");
    s.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_InvoiceList)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
