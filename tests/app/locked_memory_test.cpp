// What a locked host still holds: after a day of codes, a mail password
// (saved and used) and a medical history, then the lock and many harmless
// calls, a core dump of the process is searched for each of those texts.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "replies.hpp"
#include "smtp_server.hpp"
#include "testkit.hpp"

using namespace zuvi;
using testkit::code_of;
using testkit::HostProcess;

namespace {

// A fresh token per run, so that a hit is never a text of the program or a
// leftover of another run.
std::string token() {
    std::random_device rd;
    return fmt::format("{:08x}{:08x}", rd(), rd());
}

// UTF-16LE of a UTF-8 text of the Basic Multilingual Plane (ICU works on such copies).
std::string utf16le(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        char32_t cp = c;
        std::size_t len = 1;
        if (c >= 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if (c >= 0xC0) {
            cp = c & 0x1F;
            len = 2;
        }
        if (i + len > utf8.size()) break;  // a piece cut inside a character
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += len;
        out.push_back(static_cast<char>(cp & 0xFF));
        out.push_back(static_cast<char>(cp >> 8));
    }
    return out;
}

// glibc's memmem: this file is built unoptimised and the dump is tens of MiB.
std::size_t count_of(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    for (const char* at = hay.data(); const void* hit = memmem(at, hay.data() + hay.size() - at, needle.data(), needle.size());
         at = static_cast<const char*>(hit) + 1)
        ++n;
    return n;
}

struct Secret {
    std::string what;
    std::string text;
};

Json ok(HostProcess& h, const std::string& cmd, const Json& args = Json::object()) {
    Json r = h.call(cmd, args);
    EXPECT_EQ(code_of(r), "ok") << cmd << " -> " << r.dump();
    return r.contains("ok") ? r["ok"] : Json();
}

}  // namespace

TEST(LockedMemory, NoCodePasswordOrMedicalTextSurvivesTheLock) {
    testkit::TempDir dir;
    const std::string t = token();
    const std::string opening = "Opaline-Kestrel-" + t + "-Vermillon";
    const std::string provisional = "Grésil-Provisoire-" + t + "-Tamaris";
    const std::string personal = "Héliotrope-Camille-" + t + "-Saphir";
    const std::string recovered = "Nouvelle-Aurore-" + t + "-Cèdre-Bleu";
    const std::string password = "smtp-mot-de-passe-" + t + "-Quetzal";
    const std::string history = "Antécédents : lombalgie chronique depuis 2009, hernie discale L4-L5 opérée, "
                                "asthme d'effort " + t + ", migraines cataméniales.";

    testkit::SmtpServers smtp;
    HostProcess h(dir.path(), "2026-03-10T10:15:00", {"--ca-file", smtp.ca().string()});
    const std::string recovery = ok(h, "vault_create", {{"code", opening}});
    ok(h, "vault_confirm_create");
    const Json form = {{"display_name", "Camille Martin"}, {"role", "collaborateur"}, {"initials", "CM"},
                       {"patients_scope", "own"},         {"agenda_scope", "none"},   {"compta_scope", "own"},
                       {"contacts_scope", "none"},        {"templates_scope", "none"}};
    const std::string collaborator = ok(h, "practitioner_create", {{"input", form}, {"pin", provisional}})["id"];
    ok(h, "practitioner_confirm_rights", {{"id", collaborator}});
    ok(h, "smtp_settings_set", {{"input",
                                 {{"host", "127.0.0.1"},
                                  {"port", std::to_string(smtp.port("starttls"))},
                                  {"security", "starttls"},
                                  {"username", "cabinet@zuvi.test"},
                                  {"password", password},
                                  {"clear_password", false},
                                  {"from_name", "Cabinet Durand"}}}});
    Json mail = ok(h, "mail_settings_get");
    mail["mode"] = "smtp";
    ok(h, "mail_settings_set", {{"input", mail}});
    // The password goes through libcurl and OpenSSL too.
    EXPECT_EQ(ok(h, "mail_test")["used"], "smtp");
    ASSERT_EQ(smtp.received().size(), 1u);
    const Json auth = smtp.received()[0]["auth"];
    ASSERT_EQ(auth["mechanism"], "PLAIN");
    ASSERT_EQ(auth["password"], password);
    // The login as it went out through OpenSSL: Base64 of "\0login\0password",
    // from the first group of three bytes that holds only the password.
    const std::string plain = std::string(1, '\0') + "cabinet@zuvi.test" + '\0' + password;
    const std::string sent =
        base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size())).substr(28);
    const std::string patient =
        ok(h, "patient_create",
           {{"input", {{"first_name", "Léa"}, {"last_name", "Martin"}, {"history_medical", history}}}})["id"];
    // A scanned letter of a few MiB holding the history: its blocks are large
    // enough that their pages are given back rather than overwritten. At an
    // offset that is a multiple of 3, its Base64 holds the history's own.
    std::string letter = "%PDF-1.4\n";
    letter.resize(3 * 400'000, 'x');
    letter += history;
    letter.resize(3 << 20, 'x');
    const auto* letter_bytes = reinterpret_cast<const std::uint8_t*>(letter.data());
    const std::string letter64 = base64::encode(std::span(letter_bytes, letter.size()));
    const std::string history64 =
        base64::encode(std::span(letter_bytes + 3 * 400'000, history.size() / 3 * 3));
    const std::string document =
        ok(h, "document_add", {{"patientId", patient}, {"input", {{"title", "Courrier"}, {"data_base64", letter64}}}})
            ["id"];
    EXPECT_EQ(ok(h, "document_get", {{"id", document}})["data_base64"], letter64);
    ok(h, "vault_lock");

    ok(h, "vault_unlock", {{"code", provisional}});
    ok(h, "practitioner_choose_code", {{"code", personal}});
    ok(h, "vault_lock");
    ok(h, "vault_unlock", {{"code", personal}});
    ok(h, "vault_lock");
    ok(h, "vault_unlock", {{"code", opening}});
    ok(h, "vault_lock");
    ok(h, "vault_unlock_recovery", {{"recovery", recovery}, {"newCode", recovered}});
    EXPECT_EQ(ok(h, "patient_get", {{"id", patient}})["history_medical"], history);
    ok(h, "vault_lock");
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(code_of(h.call("app_info")), "locked");
        EXPECT_EQ(ok(h, "vault_status")["state"], "locked");
    }

    const auto core_prefix = dir.path() / "core";
    const std::string gcore = fmt::format("gcore -o '{}' {} >'{}/gcore.log' 2>&1", core_prefix.string(), h.pid(),
                                          dir.path().string());
    ASSERT_EQ(std::system(gcore.c_str()), 0) << testkit::read_file(dir.path() / "gcore.log");
    const auto core_file = dir.path() / fmt::format("core.{}", h.pid());
    const std::string dump = testkit::read_file(core_file);
    ASSERT_GT(dump.size(), 1u << 20);
    // The dump is of the right process: the host keeps its data folder's name.
    ASSERT_GT(count_of(dump, dir.path().string()), 0u);

    const std::vector<Secret> secrets = {
        {"opening code", opening},   {"provisional code", provisional},         {"collaborator's code", personal},
        {"recovery key", recovery},  {"code set by the recovery key", recovered}, {"SMTP password", password}, {"SMTP login as sent", sent},
        {"medical history", history},
        {"medical history in a document's Base64", history64},
    };
    std::vector<std::string> found;
    for (const auto& s : secrets) {
        // A piece of a text is as telling as the whole: its first and last 20 bytes.
        for (const std::string& piece : {s.text.substr(0, 20), s.text.substr(s.text.size() - 20)}) {
            if (auto n = count_of(dump, piece)) found.push_back(fmt::format("{} ({}): {} in UTF-8", s.what, piece, n));
            if (auto n = count_of(dump, utf16le(piece)))
                found.push_back(fmt::format("{} ({}): {} in UTF-16LE", s.what, piece, n));
        }
    }
    EXPECT_TRUE(found.empty()) << fmt::format("{}", fmt::join(found, "\n"));
    EXPECT_EQ(h.finish(), 0);
}
