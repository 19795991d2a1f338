#pragma once
// A test fixture over a new encrypted store opened straight through
// db::open with a random key: no vault, no session.
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "testkit.hpp"

namespace zuvi::testkit {

class FreshStore : public ::testing::Test {
protected:
    // Fixtures that add their own set-up call this first.
    void SetUp() override {
        std::array<std::uint8_t, 32> key{};
        ASSERT_EQ(RAND_bytes(key.data(), static_cast<int>(key.size())), 1);
        auto opened = db::open(dir.path() / "talvero.db", key, true, nullptr);
        ASSERT_TRUE(opened.ok()) << db::error_message(opened.error());
        conn = std::move(opened.value());
    }

    void exec(const std::string& sql, const std::vector<Json>& params = {}) {
        auto r = db::execute(*conn, sql, params);
        ASSERT_TRUE(r.ok()) << db::error_message(r.error()) << " in " << sql;
    }
    std::vector<Row> rows(const std::string& sql, const std::vector<Json>& params = {}) {
        auto r = db::query(*conn, sql, params);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : db::error_message(r.error())) << " in " << sql;
        return r.ok() ? r.value() : std::vector<Row>{};
    }

    TempDir dir;
    std::unique_ptr<db::Db> conn;
};

}  // namespace zuvi::testkit
