// The update helper as installed: it waits for the program, checks the
// package's hash, unpacks it beside the application folder, swaps the two
// and starts the application again; anything doubtful keeps the old folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "smtp_server.hpp"
#include "testkit.hpp"

namespace zuvi {
namespace {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

const fs::path kHelper = fs::path(ZUVI_HOST_BIN).parent_path() / "talvero-zuvi-update";

// An application folder whose program, once restarted, writes which
// version it is into `marker`.
void make_app(const fs::path& folder, const std::string& version, const fs::path& marker) {
    fs::create_directories(folder / "bin");
    write_file(folder / "bin/zuvi", "#!/bin/sh\necho " + version + " > " + marker.string() + "\n");
    fs::permissions(folder / "bin/zuvi", fs::perms::owner_all);
    write_file(folder / "VERSION", version + "\n");
}

// A .tar.gz made by Python's tarfile from a list of members:
// [name, type ("file", "dir", "symlink", "hardlink", "chr", "fifo"), content].
void make_archive(const fs::path& out, const std::vector<std::vector<std::string>>& members) {
    std::string script =
        "import io,sys,tarfile\n"
        "t=tarfile.open(sys.argv[1],'w:gz')\n";
    for (const auto& m : members) {
        script += "i=tarfile.TarInfo(" + Json(m[0]).dump() + ")\n";
        script += "d=" + Json(m.size() > 2 ? m[2] : "").dump() + ".encode()\n";
        if (m[1] == "file") script += "i.size=len(d);i.mode=0o755\nt.addfile(i,io.BytesIO(d))\n";
        else if (m[1] == "dir") script += "i.type=tarfile.DIRTYPE\nt.addfile(i)\n";
        else if (m[1] == "symlink") script += "i.type=tarfile.SYMTYPE;i.linkname='/etc'\nt.addfile(i)\n";
        else if (m[1] == "hardlink") script += "i.type=tarfile.LNKTYPE;i.linkname='bin/zuvi'\nt.addfile(i)\n";
        else if (m[1] == "chr") script += "i.type=tarfile.CHRTYPE;i.devmajor=1;i.devminor=3\nt.addfile(i)\n";
        else if (m[1] == "fifo") script += "i.type=tarfile.FIFOTYPE\nt.addfile(i)\n";
    }
    script += "t.close()\n";
    write_file(out.string() + ".py", script);
    ASSERT_EQ(std::system(("/usr/bin/python3 " + out.string() + ".py " + out.string()).c_str()), 0);
}

struct Helper : ::testing::Test {
    TempDir root;
    fs::path app() const { return root.path() / "opt/app"; }
    fs::path marker() const { return root.path() / "restarted"; }
    fs::path download() const { return root.path() / "data/mise-a-jour-abc123"; }

    void SetUp() override {
        make_app(app(), "ancienne", marker());
        fs::copy_file(kHelper, app() / "bin/talvero-zuvi-update");
        fs::create_directories(download());
    }

    // Runs the installed helper against a program that ends once the helper
    // is waiting for it, and waits for the helper and what it restarted.
    void run_helper(const fs::path& package, const std::string& sha) {
        int gate[2];
        EXPECT_EQ(pipe(gate), 0);
        const pid_t program = fork();
        if (program == 0) {
            close(gate[1]);
            char c;
            (void)!read(gate[0], &c, 1);
            _exit(0);
        }
        close(gate[0]);
        const pid_t helper = fork();
        if (helper == 0) {
            close(gate[1]);
            const std::string path = (app() / "bin/talvero-zuvi-update").string();
            const std::string pid = std::to_string(program);
            execl(path.c_str(), path.c_str(), package.c_str(), sha.c_str(), pid.c_str(), nullptr);
            _exit(127);
        }
        close(gate[1]);  // the program ends
        int st = 0;
        waitpid(program, &st, 0);
        waitpid(helper, &st, 0);
    }
};

TEST_F(Helper, SwapsTheFolderAndRestartsTheNewProgram) {
    TempDir staged;
    make_app(staged.path() / "app", "nouvelle", marker());
    fs::create_directories(staged.path() / "app/share/doc");
    write_file(staged.path() / "app/share/doc/notes", "x");
    const fs::path package = download() / "paquet.tar.gz";
    ASSERT_EQ(std::system(("/bin/tar -C " + (staged.path() / "app").string() + " -czf " + package.string() + " .").c_str()), 0);

    run_helper(package, testkit::sha256_hex(read_file(package)));
    EXPECT_EQ(read_file(app() / "VERSION"), "nouvelle\n");
    EXPECT_EQ(read_file(app() / "share/doc/notes"), "x");
    EXPECT_EQ(read_file(marker()), "nouvelle\n");
    EXPECT_FALSE(fs::exists(app().string() + ".new"));
    EXPECT_FALSE(fs::exists(app().string() + ".old"));
    EXPECT_FALSE(fs::exists(download()));
}

TEST_F(Helper, KeepsTheOldFolderForAHostileArchiveOrAnotherHash) {
    const std::string program = "#!/bin/sh\necho nouvelle > " + marker().string() + "\n";
    const std::vector<std::pair<const char*, std::vector<std::vector<std::string>>>> cases = {
        {"climbs out", {{"bin/zuvi", "file", program}, {"../../evil", "file", "x"}}},
        {"absolute", {{"bin/zuvi", "file", program}, {(root.path() / "evil").string(), "file", "x"}}},
        {"symbolic link", {{"bin/zuvi", "file", program}, {"etc", "symlink"}}},
        {"hard link", {{"bin/zuvi", "file", program}, {"copy", "hardlink"}}},
        {"device", {{"bin/zuvi", "file", program}, {"null", "chr"}}},
        {"fifo", {{"bin/zuvi", "file", program}, {"pipe", "fifo"}}},
        {"no program", {{"VERSION", "file", "nouvelle\n"}}},
        {"another hash", {{"bin/zuvi", "file", program}}},
    };
    for (const auto& [what, members] : cases) {
        fs::create_directories(download());
        const fs::path package = download() / "paquet.tar.gz";
        fs::remove(package);
        fs::remove(marker());
        make_archive(package, members);
        std::string sha = testkit::sha256_hex(read_file(package));
        if (std::string(what) == "another hash") sha[0] = sha[0] == '0' ? '1' : '0';

        run_helper(package, sha);
        EXPECT_EQ(read_file(app() / "VERSION"), "ancienne\n") << what;
        EXPECT_EQ(read_file(marker()), "ancienne\n") << what;
        EXPECT_FALSE(fs::exists(app().string() + ".new")) << what;
        EXPECT_FALSE(fs::exists(root.path() / "evil")) << what;
        EXPECT_FALSE(fs::exists(root.path() / "opt/evil")) << what;
    }
}

}  // namespace
}  // namespace zuvi
