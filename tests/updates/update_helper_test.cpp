// The update helper as installed: it waits for the program, checks the
// package's hash, unpacks it beside the application folder, swaps the two
// and starts the application again; anything doubtful keeps the old folder,
// and a kill at any step leaves a whole program in it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "smtp_server.hpp"
#include "testkit.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define ZUVI_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZUVI_UNDER_ASAN 1
#endif
#endif
#ifndef ZUVI_UNDER_ASAN
#define ZUVI_UNDER_ASAN 0
#endif

namespace zuvi {
namespace {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

const fs::path kHelper = fs::path(ZUVI_HOST_BIN).parent_path() / "talvero-zuvi-update";
// The same helper built with its pause points.
const fs::path kPausedHelper = fs::path(ZUVI_HOST_BIN).parent_path() / "talvero-zuvi-update-paused";

// Every regular file under `folder`, by relative path, with its content.
std::map<std::string, std::string> files_of(const fs::path& folder) {
    std::map<std::string, std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) out[fs::relative(e.path(), folder).string()] = read_file(e.path());
    return out;
}

// An application folder whose program, once restarted, writes which
// version it is into `marker`.
void make_app(const fs::path& folder, const std::string& version, const fs::path& marker) {
    fs::create_directories(folder / "bin");
    write_file(folder / "bin/zuvi", "#!/bin/sh\necho " + version + " > " + marker.string() + "\n");
    fs::permissions(folder / "bin/zuvi", fs::perms::owner_all);
    write_file(folder / "VERSION", version + "\n");
}

// A .tar.gz made by Python's tarfile from a list of members:
// [name, type ("file", "dir", "symlink", "hardlink", "chr", "fifo"), content],
// or [name, "header", size in decimal]: a bare header that announces that
// size, followed by a few bytes only.
void make_archive(const fs::path& out, const std::vector<std::vector<std::string>>& members) {
    std::string script =
        "import gzip,io,sys,tarfile\n"
        "def header(name,size):\n"
        "  h=bytearray(512);h[0:len(name)]=name.encode();h[100:108]=b'0000755\\0'\n"
        "  h[108:124]=b'0000000\\0'*2;h[124:136]=b'%011o\\0'%size;h[136:148]=b'00000000000\\0'\n"
        "  h[148:156]=b' '*8;h[156]=ord('0');h[257:265]=b'ustar\\x0000'\n"
        "  h[148:156]=b'%06o\\0 '%sum(h);return bytes(h)\n"
        "b=io.BytesIO()\n"
        "t=tarfile.open(fileobj=b,mode='w')\n";
    for (const auto& m : members) {
        if (m[1] == "header") {
            script += "b.write(header(" + Json(m[0]).dump() + "," + m[2] + ")+b'x'*100)\n";
            continue;
        }
        script += "i=tarfile.TarInfo(" + Json(m[0]).dump() + ")\n";
        script += "d=" + Json(m.size() > 2 ? m[2] : "").dump() + ".encode()\n";
        if (m[1] == "file") script += "i.size=len(d);i.mode=0o755\nt.addfile(i,io.BytesIO(d))\n";
        else if (m[1] == "dir") script += "i.type=tarfile.DIRTYPE\nt.addfile(i)\n";
        else if (m[1] == "symlink") script += "i.type=tarfile.SYMTYPE;i.linkname='/etc'\nt.addfile(i)\n";
        else if (m[1] == "hardlink") script += "i.type=tarfile.LNKTYPE;i.linkname='bin/zuvi'\nt.addfile(i)\n";
        else if (m[1] == "chr") script += "i.type=tarfile.CHRTYPE;i.devmajor=1;i.devminor=3\nt.addfile(i)\n";
        else if (m[1] == "fifo") script += "i.type=tarfile.FIFOTYPE\nt.addfile(i)\n";
    }
    script += "t.close()\nopen(sys.argv[1],'wb').write(gzip.compress(b.getvalue()))\n";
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
    // is waiting for it, and waits for the helper and what it restarted;
    // returns that wait status. With `address_space`, the helper may map no
    // more bytes than that, so an allocation it should never make fails
    // instead of taking the memory (not under AddressSanitizer, whose shadow
    // memory needs far more).
    int run_helper(const fs::path& package, const std::string& sha, rlim_t address_space = RLIM_INFINITY) {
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
            ::umask(077);  // the program, which keeps its data private, starts it so
#if !ZUVI_UNDER_ASAN
            const rlimit limit{address_space, address_space};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
#endif
            const std::string path = (app() / "bin/talvero-zuvi-update").string();
            const std::string pid = std::to_string(program);
            execl(path.c_str(), path.c_str(), package.c_str(), sha.c_str(), pid.c_str(), nullptr);
            _exit(127);
        }
        close(gate[1]);  // the program ends
        int st = 0;
        waitpid(program, &st, 0);
        waitpid(helper, &st, 0);
        return st;
    }

    // Runs the helper in the folder, built with its pause points, held at
    // `point`, and kills it there as a crash would.
    void kill_helper_at(const fs::path& package, const std::string& sha, const std::string& point) {
        const fs::path flag = app().string() + ".update-pause." + point;
        const pid_t program = fork();
        if (program == 0) _exit(0);
        int st = 0;
        waitpid(program, &st, 0);  // already ended when the helper asks
        const pid_t helper = fork();
        if (helper == 0) {
            ::setenv("ZUVI_TEST_UPDATE_PAUSE", point.c_str(), 1);
            const std::string path = (app() / "bin/talvero-zuvi-update").string();
            const std::string pid = std::to_string(program);
            execl(path.c_str(), path.c_str(), package.c_str(), sha.c_str(), pid.c_str(), nullptr);
            _exit(127);
        }
        while (!fs::exists(flag)) {
            if (waitpid(helper, &st, WNOHANG) == helper) {
                ADD_FAILURE() << "the helper ended before " << point << " with status " << st;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::kill(helper, SIGKILL);
        waitpid(helper, &st, 0);
        fs::remove(flag);
    }
};

// Killed (SIGKILL) at each step, the helper leaves the folder the desktop
// entry names holding a whole program: the old one up to the swap, the new
// one from it. Whatever the killed run left beside it, the next run never
// swaps that in: with another hash it keeps the folder, with the package it
// installs it and cleans up.
TEST_F(Helper, AKillAtAnyStepLeavesAWholeProgramAndTheNextRunInstalls) {
    enum class Beside { Part, New, Old, Nothing };  // what "<folder>.new" holds after the kill
    struct Case {
        const char* point;
        bool swapped;
        Beside beside;
    };
    const fs::path fresh = app().string() + ".new";
    TempDir staged;
    make_app(staged.path() / "app", "nouvelle", marker());
    fs::copy_file(kPausedHelper, staged.path() / "app/bin/talvero-zuvi-update");
    for (const char* doc : {"a", "b", "c", "d"}) {
        fs::create_directories(staged.path() / "app/share/doc");
        write_file(staged.path() / "app/share/doc" / doc, std::string(1000, *doc));
    }
    const auto new_files = files_of(staged.path() / "app");
    const fs::path kept = staged.path() / "paquet.tar.gz";
    ASSERT_EQ(std::system(("/bin/tar -C " + (staged.path() / "app").string() + " -czf " + kept.string() + " .").c_str()),
              0);
    const std::string sha = testkit::sha256_hex(read_file(kept));
    const fs::path package = download() / "paquet.tar.gz";
    auto offer = [&] {
        fs::create_directories(download());
        fs::copy_file(kept, package, fs::copy_options::overwrite_existing);
    };

    for (const Case& c : {Case{"unpacking", false, Beside::Part}, Case{"unpacked", false, Beside::New},
                          Case{"swapped", true, Beside::Old}, Case{"restarting", true, Beside::Nothing}}) {
        SCOPED_TRACE(c.point);
        fs::remove_all(app());
        fs::remove(marker());
        make_app(app(), "ancienne", marker());
        fs::copy_file(kPausedHelper, app() / "bin/talvero-zuvi-update");
        const auto old_files = files_of(app());
        offer();

        kill_helper_at(package, sha, c.point);
        EXPECT_EQ(files_of(app()), c.swapped ? new_files : old_files);
        EXPECT_FALSE(fs::exists(marker()));
        const auto beside = files_of(fresh);
        switch (c.beside) {
            case Beside::Part:
                EXPECT_FALSE(beside.empty());
                EXPECT_LT(beside.size(), new_files.size());
                break;
            case Beside::New: EXPECT_EQ(beside, new_files); break;
            case Beside::Old: EXPECT_EQ(beside, old_files); break;
            case Beside::Nothing: EXPECT_FALSE(fs::exists(fresh)); break;
        }

        if (!c.swapped) {
            offer();
            std::string other = sha;
            other[0] = other[0] == '0' ? '1' : '0';
            run_helper(package, other);
            EXPECT_EQ(files_of(app()), old_files);
            EXPECT_EQ(read_file(marker()), "ancienne\n");
            EXPECT_FALSE(fs::exists(fresh));
        }
        offer();
        run_helper(package, sha);
        EXPECT_EQ(files_of(app()), new_files);
        EXPECT_EQ(read_file(marker()), "nouvelle\n");
        for (const char* left : {".new", ".old", ".update-pause.unpacking", ".update-pause.unpacked",
                                 ".update-pause.swapped", ".update-pause.restarting"})
            EXPECT_FALSE(fs::exists(app().string() + left)) << left;
        EXPECT_FALSE(fs::exists(download()));
    }
}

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
    // The application folder is read and run by every user of the machine.
    const auto mode = [](const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()); };
    EXPECT_EQ(mode(app()), 0755u);
    EXPECT_EQ(mode(app() / "share/doc"), 0755u);
    EXPECT_EQ(mode(app() / "share/doc/notes"), 0644u);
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

TEST_F(Helper, RefusesAMemberLargerThanAPackageBeforeReadingIt) {
    const std::string program = "#!/bin/sh\necho nouvelle > " + marker().string() + "\n";
    // The largest package the download keeps is 512 MiB.
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"4 GiB", 1ull << 32},
        {"one byte past the cap", 512ull * 1024 * 1024 + 1},
    };
    for (const auto& [what, size] : cases) {
        fs::create_directories(download());
        const fs::path package = download() / "paquet.tar.gz";
        fs::remove(package);
        fs::remove(marker());
        make_archive(package, {{"bin/zuvi", "file", program}, {"VERSION", "header", std::to_string(size)}});

        const int st = run_helper(package, testkit::sha256_hex(read_file(package)), 256ull << 20);
        EXPECT_FALSE(WIFSIGNALED(st)) << what;
        EXPECT_EQ(read_file(app() / "VERSION"), "ancienne\n") << what;
        EXPECT_EQ(read_file(marker()), "ancienne\n") << what;
        EXPECT_FALSE(fs::exists(app().string() + ".new")) << what;
    }
}

}  // namespace
}  // namespace zuvi
