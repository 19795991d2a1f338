#pragma once
// An open practice for in-process tests: a confirmed store (fast key
// derivations), practitioners with codes of their own, and reopening as one
// of them. The clock stands at `today`, at `time`. The store is in its own
// temporary folder, or in `folder` when one is given.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "vault/keys.hpp"
#include "practitioners/practitioners.hpp"
#include "vault/store.hpp"
#include "testkit.hpp"
#include "vault/vault.hpp"

namespace zuvi::testkit {

struct Practice {
    static constexpr std::int64_t kEpoch = 1'800'000'000;
    inline static const std::string kOpening = "Bleu-Cobalt-42";

    TempDir dir;
    std::string today;
    std::string time = "101500";
    std::shared_ptr<CoreState> st;

    explicit Practice(std::string day, const std::filesystem::path& folder = {}) : today(std::move(day)) {
        st = std::make_shared<CoreState>(folder.empty() ? dir.path() : folder,
                                         core::Clock{[this] { return LocalStamp{today, time}; }, [] { return kEpoch; }});
        st->vault.kdf = KdfParams{1024, 1, 1};  // fast derivations for the test
        EXPECT_TRUE(core::create_vault(*st, kOpening).ok());
        EXPECT_TRUE(core::confirm_create(*st).ok());
    }

    // A reviewed collaborator profile opened by `code`; `access` is what the
    // titulaire may do with its files; `shared`/`write` its rights on others'
    // notes.
    std::string add(const std::string& initials, const std::string& scope, const std::string& code,
                    const std::string& access = "full", bool shared = false, bool write = false) {
        auto guard = core::lock_session(*st);
        Session* s = guard.session();
        PractitionerInput in;
        in.display_name = "Praticien " + initials;
        in.role = "collaborateur";
        in.initials = initials;
        in.patients_scope = scope;
        in.history_shared = shared;
        in.history_write = write;
        in.agenda_scope = "none";
        in.compta_scope = "own";
        auto p = practitioners::create(*s->db, in);
        if (!p.ok()) {
            ADD_FAILURE() << p.error().text;
            return {};
        }
        EXPECT_TRUE(practitioners::confirm_rights(*s->db, p->id).ok());
        EXPECT_TRUE(db::execute(*s->db, "UPDATE practitioners SET titulaire_access = ?2 WHERE id = ?1",
                                {Json(p->id), Json(access)})
                        .ok());
        EXPECT_TRUE(keys::set_profile_code(st->vault, s->key, p->id, code).ok());
        return p->id;
    }

    // Locks and opens the store again with a code.
    void open_as(const std::string& code) {
        core::lock(*st);
        auto r = core::unlock(*st, code, static_cast<std::uint64_t>(kEpoch));
        ASSERT_TRUE(r.ok()) << core::error_message(r.error());
    }

    // Runs `f` with the open store's Db under the session lock.
    template <class F>
    auto on_db(F&& f) {
        auto guard = core::lock_session(*st);
        return f(*guard.session()->db);
    }

    std::vector<Row> rows(const std::string& sql, const std::vector<Json>& params = {}) {
        return on_db([&](db::Db& db) {
            auto r = db::query(db, sql, params);
            EXPECT_TRUE(r.ok()) << sql;
            return r.ok() ? r.value() : std::vector<Row>{};
        });
    }
};

}  // namespace zuvi::testkit
