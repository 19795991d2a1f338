// Installing an update through the host: the manifest from the two
// endpoints, the backup first, the package downloaded and verified with
// minisign, and the hand-off to the helper only for a verified package.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "smtp_server.hpp"
#include "update_servers.hpp"

namespace zuvi {
namespace {

namespace fs = std::filesystem;
using testkit::HostProcess;
using testkit::TempDir;
using testkit::UpdateServers;

const std::string kCode = "Bleu-Cobalt-42";
// These messages are compared word for word inside the whole error object in expect_refused, so a
// change of wording or punctuation in the host must be made here too.
const std::string kNone = "Aucune mise à jour n'est disponible pour le moment.";
const std::string kUnreachable =
    "Impossible de joindre le serveur de mises à jour, ou aucune mise à jour n'y est publiée. Vérifiez la connexion "
    "Internet, puis réessayez.";
const std::string kBadSignature =
    "La signature de la mise à jour n'est pas valide : elle n'a pas été installée. Téléchargez la nouvelle version "
    "depuis le site.";

// The command goes through the shell, which is what makes the quotes and redirections work.
// ASSERT_EQ needs a function returning void and leaves only this one: the caller goes on with the
// failure recorded.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// The manifest and the configuration carry minisign's files as base64 of their entire text, not
// just of the key or signature line.
std::string b64(const std::string& s) {
    return base64::encode({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

// The server, the key pair and the package are costly, so they are made once for the suite; each
// test gets its own data folder, configuration and host. A test sets what the endpoints answer,
// then calls update_install, usually through expect_refused, and reads the lines gathered in
// host->other to see how far the installation went.
struct Install : ::testing::Test {
    static void SetUpTestSuite() {
        servers = new UpdateServers();
        keys = new TempDir();
        const fs::path k = keys->path();
        // With -W the secret key has no password, so neither this command nor those in sign() stop
        // at a prompt.
        run("/usr/bin/minisign -G -W -p " + (k / "key.pub").string() + " -s " + (k / "key.sec").string() +
            " >/dev/null 2>&1");
        // The package is the application folder as `cmake --install` lays it out.
        run("cmake --install " + fs::path(ZUVI_HOST_BIN).parent_path().parent_path().string() + " --prefix " +
            (k / "app").string() + " >/dev/null");
        // Because of -C and the final dot, the archive's paths start at the application folder's
        // content, with no enclosing folder name.
        run("/bin/tar -C " + (k / "app").string() + " -czf " + (k / "good.tar.gz").string() + " .");
        // Signing this file instead of the package gives a signature made with the right key over
        // the wrong bytes.
        testkit::write_file(k / "other.tar.gz", "pas le paquet signé");
        package = testkit::read_file(k / "good.tar.gz");
    }
    static void TearDownTestSuite() {
        delete servers;
        delete keys;
    }

    // The signature of `file` naming `version`, as the manifest carries it.
    static std::string sign(const std::string& file, const std::string& version) {
        const fs::path k = keys->path();
        // The text given to -t is minisign's trusted comment, which the signature also covers, so
        // the version in it cannot be changed without the key. Taking the version apart from the
        // feed lets a test sign 0.4.7 and announce 0.5.0. Each call overwrites the same sig file,
        // so it is read straight away.
        run("/usr/bin/minisign -S -s " + (k / "key.sec").string() + " -m " + (k / file).string() + " -x " +
            (k / "sig").string() + " -t 'timestamp:1 file:paquet version:" + version + "' >/dev/null 2>&1");
        return b64(testkit::read_file(k / "sig"));
    }
    // Neither the address nor the signature is checked here, so tests can combine a good package
    // with a bad signature or a plain http address.
    static std::string feed(const std::string& version, const std::string& url, const std::string& signature) {
        Json j = {{"version", version},
                  {"notes", "Corrections"},
                  {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
        return UpdateServers::ok(j.dump());
    }

    void SetUp() override {
        // The servers outlive each test, so the previous test's manifests must go. Setting the
        // package again also undoes the shortened answer left by the truncation test.
        servers->forget("primary", "latest.json");
        servers->forget("fallback", "latest.json");
        servers->answer("primary", "paquet", UpdateServers::ok(package, "application/gzip"));
        Json cfg = {{"endpoints", {servers->url("primary", "latest.json"), servers->url("fallback", "latest.json")}},
                    {"pubkey", b64(testkit::read_file(keys->path() / "key.pub"))},
                    {"versionHosts", {"localhost:" + std::to_string(servers->port("primary"))}}};
        // The host receives this path on its command line, so the file has to exist before the
        // process starts.
        testkit::write_file(conf.path() / "update.json", cfg.dump());
        host = std::make_unique<HostProcess>(data.path(), "",
                                             std::vector<std::string>{"--ca-file", servers->ca().string(),
                                                                      "--update-config",
                                                                      (conf.path() / "update.json").string()});
        // The backup step needs an open store, as the locked-store test shows, so each test starts
        // with one created and confirmed.
        ASSERT_TRUE(host->call("vault_create", {{"code", kCode}})["ok"].is_string());
        ASSERT_TRUE(host->call("vault_confirm_create").contains("ok"));
        // Tests count events and effects exactly; lines gathered while the store was created must
        // not be among them.
        host->other.clear();
    }

    std::vector<Json> events() const {
        std::vector<Json> out;
        for (const auto& l : host->other)
            if (l.value("event", "") == "update-progress") out.push_back(l["payload"]);
        return out;
    }
    // Unlike events(), this keeps the whole line, since the tests read both the effect's name and
    // its arguments.
    std::vector<Json> effects() const {
        std::vector<Json> out;
        for (const auto& l : host->other)
            if (l.contains("effect")) out.push_back(l);
        return out;
    }
    // Each comparison adds 0 or 1. The data folder is new for each test, so the count starts from
    // zero.
    std::size_t manual_backups() {
        const Json listed = host->call("backup_list");
        std::size_t n = 0;
        for (const auto& e : listed["ok"]) n += e["kind"] == "manuelle";
        return n;
    }
    // Every failure leaves no download behind.
    void expect_no_download_left() const {
        // Calling rfind with position 0 only tests for a prefix. Only the top level of the data
        // folder is searched.
        for (const auto& e : fs::directory_iterator(data.path()))
            EXPECT_EQ(e.path().filename().string().rfind("mise-a-jour-", 0), std::string::npos) << e.path();
    }
    // Runs the installation expecting a refusal with `message`.
    void expect_refused(const std::string& message, bool backed_up) {
        // The flag backed_up tells on which side of the backup the refusal must fall: false when
        // the manifest is already enough to refuse or the backup itself fails, true when the
        // download or its verification fails.
        const Json r = host->call("update_install");
        ASSERT_TRUE(r.contains("err")) << r.dump();
        EXPECT_EQ(r["err"], Json({{"code", "update"}, {"message", message}, {"retryAfterSecs", nullptr}}));
        // No effect at all means the helper was never asked to start.
        EXPECT_TRUE(effects().empty());
        EXPECT_EQ(manual_backups(), backed_up ? 1u : 0u);
        expect_no_download_left();
    }

    static UpdateServers* servers;
    static TempDir* keys;
    static std::string package;
    TempDir data;
    TempDir conf;
    std::unique_ptr<HostProcess> host;
};
UpdateServers* Install::servers = nullptr;
TempDir* Install::keys = nullptr;
std::string Install::package;

TEST_F(Install, AVerifiedPackageIsHandedToTheHelperAfterABackup) {
    // The primary has nothing: the fallback's manifest is read.
    servers->answer("fallback", "latest.json", feed("0.5.0", servers->url("primary", "paquet"), sign("good.tar.gz", "0.5.0")));
    const Json r = host->call("update_install");
    ASSERT_EQ(r["ok"], Json(nullptr)) << r.dump();
    EXPECT_EQ(manual_backups(), 1u);

    const auto ev = events();
    // Check, backup and install make three events, so five leaves room for two download reports;
    // the later test for more than five requires at least three.
    ASSERT_GE(ev.size(), 5u);
    // Comparing the dumped text also fixes the order of the fields.
    EXPECT_EQ(ev.front().dump(), R"({"phase":"check","downloaded":0,"total":null})");
    EXPECT_EQ(ev[1].dump(), R"({"phase":"backup","downloaded":0,"total":null})");
    EXPECT_EQ(ev.back().dump(), R"({"phase":"install","downloaded":0,"total":null})");
    std::uint64_t last = 0;
    // The bounds skip check and backup at the front and install at the end: with 7 events, i runs
    // from 2 to 5. As last starts at 0, the first report must already count some bytes, and each
    // later one more.
    for (std::size_t i = 2; i + 1 < ev.size(); ++i) {
        EXPECT_EQ(ev[i]["phase"], "download");
        EXPECT_GT(ev[i]["downloaded"].get<std::uint64_t>(), last);
        last = ev[i]["downloaded"].get<std::uint64_t>();
        EXPECT_EQ(ev[i]["total"], package.size());
    }
    EXPECT_GT(ev.size(), 5u) << "the package arrived in one chunk";
    EXPECT_EQ(last, package.size());

    const auto fx = effects();
    ASSERT_EQ(fx.size(), 1u);
    EXPECT_EQ(fx[0]["effect"], "start_update");
    const Json& a = fx[0]["args"];
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0], (fs::path(ZUVI_HOST_BIN).parent_path() / "talvero-zuvi-update").string());
    // On success the download must still be there for the helper, byte for byte, whereas a refusal
    // removes it.
    EXPECT_EQ(testkit::read_file(a[1].get<std::string>()), package);
    EXPECT_EQ(a[2], testkit::sha256_hex(package));
    // The mask keeps the nine permission bits. The folder must be exactly 0700: 0755 would fail,
    // as other users could then enter it.
    EXPECT_EQ(fs::status(fs::path(a[1].get<std::string>()).parent_path()).permissions() & fs::perms::all,
              fs::perms::owner_all);
    // The host is a separate process, so an id equal to the test's own would be wrong.
    EXPECT_NE(a[3], std::to_string(::getpid()));
}

TEST_F(Install, NothingNewerIsNoUpdateAndNoBackup) {
    // The running version is 0.4.8, so this tries the same version and an older one.
    for (const char* v : {"0.4.8", "0.4.7"}) {
        host->other.clear();
        servers->answer("primary", "latest.json", feed(v, servers->url("primary", "paquet"), sign("good.tar.gz", v)));
        expect_refused(kNone, false);
        // The single event is the check: the backup phase was never announced.
        EXPECT_EQ(events().size(), 1u) << v;
    }
}

TEST_F(Install, AFeedOfTheWrongShapeIsUnreachable) {
    // Both answers are valid JSON, but one is an object without platforms and the other an array.
    // Both endpoints are set so that neither offers a usable manifest.
    servers->answer("primary", "latest.json", UpdateServers::ok(R"({"version":"0.5.0","url":"x"})"));
    servers->answer("fallback", "latest.json", UpdateServers::ok(R"(["0.5.0"])"));
    expect_refused(kUnreachable, false);
}

TEST_F(Install, ABadSignatureIsRefusedAfterTheWholeDownload) {
    servers->answer("primary", "latest.json",
                    feed("0.5.0", servers->url("primary", "paquet"), sign("other.tar.gz", "0.5.0")));
    expect_refused(kBadSignature, true);
    const auto ev = events();
    ASSERT_FALSE(ev.empty());
    // An install event carries downloaded 0, so this shows both that the whole package arrived and
    // that installation was never announced.
    EXPECT_EQ(ev.back()["downloaded"], package.size());
}

TEST_F(Install, ATruncatedDownloadIsUnreachable) {
    servers->answer("primary", "latest.json",
                    feed("0.5.0", servers->url("primary", "paquet"), sign("good.tar.gz", "0.5.0")));
    std::string cut = UpdateServers::ok(package, "application/gzip");
    // The headers were made for the whole package; only the end of the body is missing.
    cut.resize(cut.size() - 100);
    servers->answer("primary", "paquet", cut);
    expect_refused(kUnreachable, true);
}

TEST_F(Install, ARedirectToPlainHttpIsNotFollowed) {
    std::string target = servers->url("primary", "paquet");
    // Five characters, "https", give way to four, "http"; host, port and path stay the same.
    target.replace(0, 5, "http");
    servers->answer("primary", "latest.json",
                    feed("0.5.0", servers->url("primary", "ailleurs"), sign("good.tar.gz", "0.5.0")));
    // The manifest's own address is https and passes the early check, so the refusal comes at the
    // redirect, after the backup.
    servers->answer("primary", "ailleurs", "HTTP/1.1 302 Found\r\nLocation: " + target + "\r\nContent-Length: 0\r\n\r\n");
    expect_refused(kUnreachable, true);
    EXPECT_EQ(events().size(), 2u);  // nothing was downloaded
}

TEST_F(Install, AnOlderPackageBehindANewerFeedIsRefusedByItsSignedVersion) {
    // The signature matches the package bytes and the key; only the version it names differs from
    // the announced one.
    servers->answer("primary", "latest.json",
                    feed("0.5.0", servers->url("primary", "paquet"), sign("good.tar.gz", "0.4.7")));
    expect_refused("La mise à jour a échoué : la signature ne porte pas la version annoncée.", true);
}

TEST_F(Install, APlainHttpPackageIsRefused) {
    std::string url = servers->url("primary", "paquet");
    url.replace(0, 5, "http");
    servers->answer("primary", "latest.json", feed("0.5.0", url, sign("good.tar.gz", "0.5.0")));
    // The address is judged from the manifest alone, before the backup, hence false.
    expect_refused("La mise à jour a échoué : l'adresse du paquet n'utilise pas https.", false);
}

TEST_F(Install, ALockedStoreCancelsBeforeAnyDownload) {
    servers->answer("primary", "latest.json",
                    feed("0.5.0", servers->url("primary", "paquet"), sign("good.tar.gz", "0.5.0")));
    ASSERT_TRUE(host->call("vault_lock").contains("ok"));
    host->other.clear();
    expect_refused("La sauvegarde d'avant mise à jour a échoué, la mise à jour est annulée : Talvero Zuvi est verrouillé.",
                   false);
    const auto ev = events();
    // The check comes first and the backup second; its failure ends the installation with no
    // download event.
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1]["phase"], "backup");
}

// The version check and the download page through the host.
TEST_F(Install, TheCheckAnswersThroughTheHostAndTheDownloadPageFollowsIt) {
    servers->answer("primary", "version.json", UpdateServers::ok(R"({"version":"0.5.0","notes":"<b>x</b>"})"));
    EXPECT_EQ(host->call("update_check")["ok"].dump(),
              R"({"current":"0.4.8","latest":"0.5.0","available":true,"notes":"<b>x</b>"})");
    // The page opened is built from the configured version host and port, over https.
    ASSERT_EQ(host->call("update_open_page")["ok"], Json(nullptr));
    const auto fx = effects();
    ASSERT_EQ(fx.size(), 1u);
    EXPECT_EQ(fx[0].dump(), Json({{"effect", "open_url"},
                                  {"args", {"https://localhost:" + std::to_string(servers->port("primary"))}}})
                                .dump());

    // SetUp does not forget version.json, so this also keeps the answer from reaching a later
    // test.
    servers->forget("primary", "version.json");
    EXPECT_EQ(host->call("update_check")["err"],
              Json({{"code", "internal"}, {"message", "Réponse du site illisible."}, {"retryAfterSecs", nullptr}}));
}

}  // namespace
}  // namespace zuvi
